# Sourced by tools/windows-gui.sh and tools/windows-package.sh: where the Qt
# for mingw-w64 that windows-gui.sh builds is kept, and how a Windows build
# finds it.

# The host's Qt version (qt6-base-dev): the Qt for mingw is built from the
# same source, so the host's moc, rcc and uic fit it.
qt_mingw_version() { dpkg-query -W -f '${Version}' qt6-base-dev 2>/dev/null; }

# The cache folder: $RQ_QT_MINGW, else ~/.cache/rq604/qt-<version>-mingw64.
# The installed Qt is in its subfolder qt/.
qt_mingw_cache() {
  local version
  version=$(qt_mingw_version)
  echo "${RQ_QT_MINGW:-${XDG_CACHE_HOME:-$HOME/.cache}/rq604/qt-${version%%+*}-mingw64}"
}

# True when the Qt for mingw is built and installed in the cache.
qt_mingw_ready() { [ -f "$(qt_mingw_cache)/qt/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" ]; }

# qt_host_args: the array of options that give a cross build the host's
# Qt tools (moc, rcc, uic).
qt_host_args=(-DQT_HOST_PATH=/usr "-DQT_HOST_PATH_CMAKE_DIR=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/cmake")

# qt_mingw_args: the array of options of a Windows build of W_rq604.exe with
# the Qt of the cache.
qt_mingw_args=(-DRQ_BUILD_GUI=ON "-DCMAKE_FIND_ROOT_PATH=$(qt_mingw_cache)/qt" "-DCMAKE_PREFIX_PATH=$(qt_mingw_cache)/qt"
  "${qt_host_args[@]}")
