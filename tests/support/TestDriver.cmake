# The one fake driver library (TestDriver.cpp, TestDriverHost.h), for the
# link, ops and dialog tests, the Windows build's link tests and the fuzz
# targets. tests/CMakeLists.txt includes it for every test area;
# tests/support/CMakeLists.txt builds the sets the areas share.
set(RQ_TEST_DRIVER_DIR ${CMAKE_CURRENT_LIST_DIR})

# rq_add_test_driver(TARGET TYPE VARIANT DIR [DEFINITION...]): the test driver
# of interface type TYPE (0..6) under the real library's file name
# ("DSER380.DLL" ..., RQ_DRIVER_NAMES of abi/CMakeLists.txt) in folder DIR, recording VARIANT in each call; further
# arguments are compile definitions (TESTDRV_OMIT_<Entry>).
function(rq_add_test_driver target type variant dir)
  list(GET RQ_DRIVER_NAMES ${type} prefix)
  add_library(${target} MODULE ${RQ_TEST_DRIVER_DIR}/TestDriver.cpp)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${prefix} SUFFIX ".DLL"
                        LIBRARY_OUTPUT_DIRECTORY ${dir}
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${RQ_TEST_DRIVER_DIR})
  target_link_libraries(${target} PRIVATE rqdriverabi ${CMAKE_DL_LIBS})
  target_compile_definitions(${target} PRIVATE TESTDRV_PREFIX=${prefix} TESTDRV_TYPE=${type}
                             TESTDRV_VARIANT="${variant}" ${ARGN})
  # The entry points under their plain names, as the real libraries export
  # them (__stdcall names carry "@n" on 32-bit Windows otherwise).
  if(WIN32)
    target_link_options(${target} PRIVATE -Wl,--kill-at)
  endif()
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

# rq_add_link_test_drivers(DIR): the link tests' set in DIR/<variant>: the
# "full" library of every type, and one per missing entry point. Sets
# LINK_TESTDRV_TARGETS in the caller.
function(rq_add_link_test_drivers dir)
  set(targets)
  set(variants full:0 full:1 full:2 full:3 full:4 full:5 full:6
               noVersion:6:TESTDRV_OMIT_Version noInit:3:TESTDRV_OMIT_Init noSetConfig:4:TESTDRV_OMIT_SetConfig
               noGetConfig:0:TESTDRV_OMIT_GetConfig noGetConfig:5:TESTDRV_OMIT_GetConfig noSend:1:TESTDRV_OMIT_Send
               noDone:2:TESTDRV_OMIT_Done noError:5:TESTDRV_OMIT_Error)
  foreach(entry ${variants})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 variant)
    list(GET parts 1 type)
    set(definitions)
    list(LENGTH parts count)
    if(count GREATER 2)
      list(GET parts 2 definitions)
    endif()
    list(GET RQ_DRIVER_NAMES ${type} prefix)
    set(target linktestdrv_${variant}_${prefix})
    rq_add_test_driver(${target} ${type} ${variant} ${dir}/${variant} ${definitions})
    list(APPEND targets ${target})
  endforeach()
  set(LINK_TESTDRV_TARGETS ${targets} PARENT_SCOPE)
endfunction()

# rq_add_connection_test_drivers(DIR): the connection set in DIR, one library
# per interface type recording "connection" (TestDriverControl.h). Sets
# CONNECTION_TESTDRV_TARGETS in the caller.
function(rq_add_connection_test_drivers dir)
  set(targets)
  list(LENGTH RQ_DRIVER_NAMES type_count)
  math(EXPR last_type "${type_count} - 1")
  foreach(type RANGE ${last_type})
    list(GET RQ_DRIVER_NAMES ${type} prefix)
    rq_add_test_driver(testdrv_connection_${prefix} ${type} connection ${dir})
    list(APPEND targets testdrv_connection_${prefix})
  endforeach()
  set(CONNECTION_TESTDRV_TARGETS ${targets} PARENT_SCOPE)
endfunction()
