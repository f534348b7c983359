# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model: the win32 model has no std::mutex or std::thread). The compiler's
# runtime (libgcc, libstdc++, winpthread) is linked statically, so the
# executables and driver libraries need no DLL beyond the system's own.
#   cmake --preset windows     (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
# RQ_MINGW_ARCH selects i686 for a 32-bit build (cmake/mingw-w64-i686.cmake).
set(CMAKE_SYSTEM_NAME Windows)
if(NOT RQ_MINGW_ARCH)
  set(RQ_MINGW_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${RQ_MINGW_ARCH})
set(RQ_MINGW_TRIPLET ${RQ_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${RQ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RQ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RQ_MINGW_TRIPLET}-windres)

# Appended: a Qt built for mingw (tools/windows-gui.sh) comes in as a
# further root with -DCMAKE_FIND_ROOT_PATH=<its prefix>.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${RQ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")  # plugins (Qt's platform and style plugins)
