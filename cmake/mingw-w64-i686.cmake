# 32-bit Windows: the same as the 64-bit toolchain for i686 (compiled only;
# no 32-bit wine on the build machine to run it).
set(RQ_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
