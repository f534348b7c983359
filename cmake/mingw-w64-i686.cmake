# 32-bit Windows: the same as the 64-bit toolchain for i686 (its tests run
# under the 32-bit wine, /usr/lib/wine/wine).
set(RQ_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
