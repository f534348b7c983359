#!/usr/bin/env bash
# The program W_rq604.exe for Windows, and a picture of it under wine:
#  1. Qt 6 Widgets for mingw-w64, built from Debian's qt6-base source (the
#     version of the host's qt6-base-dev, whose moc, rcc and uic it uses)
#     into a cache folder outside the checkout; reused when it is there.
#     The first build takes about 45 minutes on two cores.
#  2. W_rq604.exe and the driver DLLs in build-windows-gui/bin (preset
#     "windows-gui"), with Qt's DLLs and plugins beside them.
#  3. The program under wine on a virtual X display (Xvfb), against the
#     Linux simulator over UDP on 127.0.0.1: the connection dialog opened
#     with Alt+P, "Inicializace připojení" pressed, and the screen saved as
#     windows-pripojeni.png in docs/screenshots (or the folder given); then
#     the dialog closed and the main window saved as windows-hlavni.png.
# The Qt build is too long for .ci/run; CI uses the cache when it is there
# (tools/test.sh, through tools/windows-package.sh). Installs what is
# missing with apt-get, as tools/setup.sh does. Details: docs/windows.md.
#
#   tools/windows-gui.sh [FOLDER]
#   tools/windows-gui.sh --test   no picture: the program's dialog tests
#                                 (tests/gui, built for Windows) under wine
#   tools/windows-gui.sh --i686 [--test]
#                                 the same for 32-bit Windows: Qt in its own
#                                 cache (qt-<version>-mingw32), the program in
#                                 build-windows-gui-i686/, the dialog tests
#                                 under the 32-bit wine; no picture
#   RQ_QT_MINGW=<folder>     the Qt cache (default ~/.cache/rq604/qt-<version>-mingw64)
#   RQ_SCREENSHOT=0          build only, no picture
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
test_suites=0
export RQ_QT_ARCH=x86_64
while [ $# -gt 0 ]; do
  case $1 in
    --i686) RQ_QT_ARCH=i686 ;;
    --test) test_suites=1 ;;
    *) break ;;
  esac
  shift
done
shots=${1:-docs/screenshots}
case $shots in /*) ;; *) shots=$root/$shots ;; esac
picture=$shots/windows-pripojeni.png
main_picture=$shots/windows-hlavni.png

script_name=windows-gui.sh
# shellcheck source=tools/packages.sh
. tools/packages.sh
# qt6-base-dev(-tools): the host's moc, rcc and uic and the CMake files that
# name them; dpkg-dev unpacks the source package; xdotool clicks, imagemagick
# saves the screen.
install_missing --no-install-recommends -- g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 googletest cmake ninja-build \
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n dpkg-dev xz-utils xvfb xdotool imagemagick fonts-wine
jobs=${RQ_JOBS:-2}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# --- 1. Qt for mingw ---------------------------------------------------------
# shellcheck source=tools/qt-mingw.sh
. tools/qt-mingw.sh
version=$(qt_mingw_version)
cache=$(qt_mingw_cache)
qt=$cache/qt
qt_mingw_ready || qt_mingw_build
qt_mingw_use

# --- 2. W_rq604.exe ----------------------------------------------------------
preset=windows-gui wine_arch=win64
[ "$RQ_QT_ARCH" = x86_64 ] || preset=windows-gui-i686 wine_arch=win32
build_dir=$root/build-$preset
# --fresh: a Qt found before (another cache folder) is not kept in the cache.
cmake --preset "$preset" --fresh "${launcher[@]}" "${qt_mingw_args[@]}" >/dev/null
nice -n 10 cmake --build --preset "$preset" -- -j"$jobs"
echo "windows-gui.sh: $build_dir/bin/W_rq604.exe"

# --- 2a. The dialog tests under wine (--test) ---------------------------------
# Built in the same tree (tests/windows/CMakeLists.txt) and run with Qt's
# offscreen platform in a prefix of the tree's own.
if [ "$test_suites" = 1 ]; then
  # shellcheck source=tools/wine.sh
  . tools/wine.sh
  nice -n 10 cmake --build "$build_dir" -- -j"$jobs"
  trap wine_stop EXIT
  wine_start "$build_dir/wine" "$wine_arch"
  # The offscreen platform's FreeType font database reads the fonts of one
  # folder: the Linux suites' DejaVu, through wine's drive Z:.
  export QT_QPA_PLATFORM=offscreen
  [ ! -d /usr/share/fonts/truetype/dejavu ] || export QT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\dejavu'
  start=$(date +%s)
  rc=0
  nice -n 10 ctest --test-dir "$build_dir" -L gui -j"$jobs" --output-on-failure || rc=$?
  echo "windows-gui.sh: the dialog tests under wine ($wine_arch) $(($(date +%s) - start)) s"
  exit $rc
fi
[ "${RQ_SCREENSHOT:-1}" != 0 ] && [ "$RQ_QT_ARCH" = x86_64 ] || exit 0

# --- 3. The picture ----------------------------------------------------------
# shellcheck source=tools/wine.sh
. tools/wine.sh
# shellcheck source=tools/sim-ready.sh
. tools/sim-ready.sh
linux_simulator

work=$(mktemp -d)
sim_pid= xvfb_pid= program_pid=
cleanup() {
  for pid in $program_pid $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT

"$linux_sim" --udp 127.0.0.1:0 --modules 1 --dir "$work" >"$work/ready" 2>"$work/sim.err" &
sim_pid=$!
sim_ready "$work/ready"
[ -n "$port" ] || { echo "windows-gui.sh: the simulator did not start:" >&2; cat "$work/sim.err" >&2; exit 1; }

# The program's folder as a technician unpacks it, with the settings he left
# there (code page 1250): the LAN converter on the simulator's port, module 1.
app=$work/rq604
cp -r "$build_dir/bin" "$app"
printf '[Připojení]\r\nRozhraní=RQ-3380\r\nAdresa=1\r\n[RQ-3380]\r\nIP adresa=127.0.0.1\r\nUDP port=%s\r\nUDP timeout=1000\r\n' \
  "$port" | iconv -f UTF-8 -t CP1250 >"$app/W_rq604.ini"

# A virtual X display the size of wine's desktop window: wine draws the
# windows' frames and title bars as Windows does (there is no window
# manager).
size=840x600
# shellcheck source=tools/xvfb.sh
. tools/xvfb.sh
xvfb_start $size

wine_start "$build_dir/wine"
"$wine" explorer /desktop=rq604,$size "$app/W_rq604.exe" </dev/null >"$work/wine.log" 2>&1 &
program_pid=$!

wait_window "nastavení modulu" "$program_pid" "$work/wine.log"
sleep 2
# Alt+P is the menu item "Připojení"; in the dialog the focus starts in the
# module's address, three tabs on is "Inicializace připojení".
xdotool key --clearmodifiers alt+p
wait_window "Připojení modulu" "$program_pid" "$work/wine.log"
sleep 1
xdotool key Tab Tab Tab space
sleep 3
mkdir -p "$shots"
import -window root "$picture"
# Cancel (the next tab) closes the dialog: the main window with the module
# in its status bar.
xdotool key Tab space
sleep 2
import -window root "$main_picture"
echo "windows-gui.sh: $picture (the panel should read \"Připojení úspěšně …\") and $main_picture"
