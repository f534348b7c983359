# The one test driver library (TestDriver.cpp, TestDriverHost.h), for the
# link, connection and dialog tests and the fuzz targets.
set(RQ_TEST_DRIVER_DIR ${CMAKE_CURRENT_LIST_DIR})
set(RQ_TEST_DRIVER_PREFIXES DSER380 DKX380 DKX3380 DVX3380 DRQ3380 DMSER380 DKX3384E)

# rq_add_test_driver(TARGET TYPE VARIANT DIR [DEFINITION...]): the test driver
# of interface type TYPE (0..6) under the real library's file name
# ("DSER380.DLL" ...) in folder DIR, recording VARIANT in each call; further
# arguments are compile definitions (TESTDRV_OMIT_<Entry>).
function(rq_add_test_driver target type variant dir)
  list(GET RQ_TEST_DRIVER_PREFIXES ${type} prefix)
  add_library(${target} MODULE ${RQ_TEST_DRIVER_DIR}/TestDriver.cpp)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${prefix} SUFFIX ".DLL"
                        LIBRARY_OUTPUT_DIRECTORY ${dir}
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${RQ_TEST_DRIVER_DIR})
  target_link_libraries(${target} PRIVATE rqdriverabi ${CMAKE_DL_LIBS})
  target_compile_definitions(${target} PRIVATE TESTDRV_PREFIX=${prefix} TESTDRV_TYPE=${type}
                             TESTDRV_VARIANT="${variant}" ${ARGN})
  # No unique symbols, so that releasing the library really unloads it.
  if(NOT WIN32)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  endif()
endfunction()

# A test program that loads test drivers: the state they find, exported.
function(rq_test_driver_host target)
  target_sources(${target} PRIVATE ${RQ_TEST_DRIVER_DIR}/TestDriverHost.cpp)
  target_include_directories(${target} PRIVATE ${RQ_TEST_DRIVER_DIR})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()
