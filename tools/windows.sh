#!/usr/bin/env bash
# The Windows build: cross-compiled with Debian's mingw-w64 (preset
# "windows", build-windows/) and its tests run under wine64; the i686 build
# is compiled only (preset "windows-i686"). Installs what is missing with
# apt-get, as tools/setup.sh does. Details: docs/windows.md.
#
#   tools/windows.sh            # install, build, test
#   RQ_WINDOWS_I686=0 tools/windows.sh   # without the i686 compile
#
# The end-to-end tests talk to the Linux simulator (rq604-sim), built into
# the Linux tree ($RQ_BUILD_DIR, default build/). wine runs in a prefix of
# its own under the build folder, with one wineserver kept running for the
# whole run and stopped at the end (wineserver -k of that prefix only).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

packages=(g++-mingw-w64-x86-64-posix wine64 googletest cmake ninja-build)
if [ "${RQ_WINDOWS_I686:-1}" != 0 ]; then
  packages+=(g++-mingw-w64-i686-posix)
fi

script_name=windows.sh
# shellcheck source=tools/packages.sh
. tools/packages.sh
install_missing --no-install-recommends -- "${packages[@]}"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
jobs=${RQ_JOBS:-2}

# The Linux simulator for the end-to-end tests.
linux_dir=${RQ_BUILD_DIR:-build}
case $linux_dir in /*) ;; *) linux_dir=$root/$linux_dir ;; esac
if [ ! -f "$linux_dir/build.ninja" ]; then
  tools/setup.sh
  cmake -S . -B "$linux_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}"
fi
nice -n 10 cmake --build "$linux_dir" --target rq604-sim -- -j"$jobs"

build_dir=$root/build-windows
start=$(date +%s)
cmake --preset windows "${launcher[@]}" -DRQ_LINUX_SIM="$linux_dir/bin/rq604-sim" >/dev/null
nice -n 10 cmake --build "$build_dir" -- -j"$jobs"
built=$(date +%s)

if [ "${RQ_WINDOWS_I686:-1}" != 0 ]; then
  # 32-bit: the drivers (with __stdcall entries) and the tool compile and
  # link; there is no 32-bit wine to run them.
  cmake --preset windows-i686 "${launcher[@]}" >/dev/null
  nice -n 10 cmake --build "$root/build-windows-i686" --target rqdrivers rq604ctl -- -j"$jobs"
fi
built32=$(date +%s)

# wine: a prefix of this build's own, no Mono or Gecko installers, no debug
# chatter; one wineserver for the whole run.
export WINEPREFIX=$build_dir/wine
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
stop_wineserver() { "$wineserver" -k 2>/dev/null || true; }
trap stop_wineserver EXIT
mkdir -p "$WINEPREFIX"
# Persistent until "wineserver -k" (it goes to the background itself), and
# started before anything else, which would start a short-lived one.
# A server of this prefix that is already running (left by an interrupted
# run) makes -p fail; that one serves the run as well.
"$wineserver" -p </dev/null >/dev/null 2>&1 || true
# Makes the prefix when it is new and starts wine's own services, which stay
# with the server; started here, they hold no test's output open.
"$wine" wineboot </dev/null >/dev/null 2>&1
rc=0
nice -n 10 ctest --test-dir "$build_dir" -j"$jobs" --output-on-failure || rc=$?
tested=$(date +%s)

echo "windows.sh: cross build $((built - start)) s, i686 compile $((built32 - built)) s, wine tests $((tested - built32)) s"
exit $rc
