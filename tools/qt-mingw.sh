# Sourced by tools/windows-gui.sh and tools/windows-package.sh: where the Qt
# for mingw-w64 that windows-gui.sh builds is kept, and how a Windows build
# finds it.

# The host's Qt version (qt6-base-dev): the Qt for mingw is built from the
# same source, so the host's moc, rcc and uic fit it.
qt_mingw_version() { dpkg-query -W -f '${Version}' qt6-base-dev 2>/dev/null; }

# The cache folder: $RQ_QT_MINGW, else ~/.cache/rq604/qt-<version>-mingw64
# (RQ_QT_ARCH=i686: -mingw32, a Qt for 32-bit Windows). The installed Qt is
# in its subfolder qt/.
qt_mingw_cache() {
  local version bits=64
  version=$(qt_mingw_version)
  [ "${RQ_QT_ARCH:-x86_64}" = x86_64 ] || bits=32
  echo "${RQ_QT_MINGW:-${XDG_CACHE_HOME:-$HOME/.cache}/rq604/qt-${version%%+*}-mingw$bits}"
}

# True when the Qt for mingw is built and installed in the cache.
qt_mingw_ready() { [ -f "$(qt_mingw_cache)/qt/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" ]; }

# qt_host_args: the array of options that give a cross build the host's
# Qt tools (moc, rcc, uic).
qt_host_args=(-DQT_HOST_PATH=/usr "-DQT_HOST_PATH_CMAKE_DIR=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/cmake")

# qt_mingw_use: sets qt_mingw_args, the array of options of a Windows build
# of W_rq604.exe with the Qt of the cache (of RQ_QT_ARCH, as when called).
qt_mingw_use() {
  qt_mingw_args=(-DRQ_BUILD_GUI=ON "-DCMAKE_FIND_ROOT_PATH=$(qt_mingw_cache)/qt" "-DCMAKE_PREFIX_PATH=$(qt_mingw_cache)/qt"
    "${qt_host_args[@]}")
}

# qt_mingw_build: downloads Debian's qt6-base source of the host's version,
# builds it for mingw-w64 (x86_64, or RQ_QT_ARCH=i686) and installs it into
# the cache (about 45 minutes on two idle cores). Needs root, launcher and jobs set and the packages of
# tools/windows-gui.sh installed.
qt_mingw_build() {
  local version cache qt apt_dir codename source_dir apt_options
  version=$(qt_mingw_version)
  cache=$(qt_mingw_cache)
  qt=$cache/qt
  echo "qt-mingw.sh: building Qt ${version%%+*} for mingw in $cache (about 45 minutes)"
  mkdir -p "$cache"
  # The source package through a sources list of its own, in the cache:
  # the system's apt configuration is not touched.
  apt_dir=$cache/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $codename main" \
    >"$apt_dir/sources.list"
  apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
  apt-get "${apt_options[@]}" update
  rm -rf "$cache/src"
  mkdir -p "$cache/src"
  (cd "$cache/src" && apt-get "${apt_options[@]}" source "qt6-base=$version")
  source_dir=$(find "$cache/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)

  # Shared Qt DLLs with the compiler's runtime linked in (the toolchain's
  # -static), for the parts the program and its tests use: no network, SQL,
  # D-Bus, OpenGL, printing, XML or concurrency; the test library is built
  # (the GUI test suites use QTest). Tablet input is off: Debian's source
  # leaves out the Wintab header it needs (its licence permits no changes).
  # The platform plugins are "windows" and "offscreen" (the latter for the
  # test suites, as on Linux; it needs FreeType, Qt's bundled copy), not the
  # Direct2D one (direct2d1_1 off); Direct2D itself stays on, as without it
  # Qt 6.4's plugin misses the DirectWrite font database.
  cmake -G Ninja -S "$source_dir" -B "$cache/build" "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-${RQ_QT_ARCH:-x86_64}.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$qt" \
    "${qt_host_args[@]}" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DINPUT_opengl=no \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=ON \
    -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_direct2d1_1=OFF
  nice -n 10 cmake --build "$cache/build" --parallel "$jobs"
  cmake --install "$cache/build"
  [ -f "$qt/plugins/platforms/qoffscreen.dll" ] ||
    echo "qt-mingw.sh: warning: no offscreen platform plugin in $qt" >&2
  # Only the installed Qt is kept.
  rm -rf "$cache/build" "$cache/src" "$apt_dir"
}
