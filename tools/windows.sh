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
# shellcheck source=tools/wine.sh
. tools/wine.sh
install_missing --no-install-recommends -- "${packages[@]}"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
jobs=${RQ_JOBS:-2}

# The Linux simulator for the end-to-end tests.
linux_simulator

build_dir=$root/build-windows
start=$(date +%s)
cmake --preset windows "${launcher[@]}" -DRQ_LINUX_SIM="$linux_sim" >/dev/null
nice -n 10 cmake --build "$build_dir" -- -j"$jobs"
built=$(date +%s)

if [ "${RQ_WINDOWS_I686:-1}" != 0 ]; then
  # 32-bit: the drivers (with __stdcall entries) and the tool compile and
  # link; there is no 32-bit wine to run them.
  cmake --preset windows-i686 "${launcher[@]}" >/dev/null
  nice -n 10 cmake --build "$root/build-windows-i686" --target rqdrivers rq604ctl -- -j"$jobs"
fi
built32=$(date +%s)

# wine: a prefix of this build's own, one wineserver for the whole run.
trap wine_stop EXIT
wine_start "$build_dir/wine"
rc=0
nice -n 10 ctest --test-dir "$build_dir" -j"$jobs" --output-on-failure || rc=$?
tested=$(date +%s)

echo "windows.sh: cross build $((built - start)) s, i686 compile $((built32 - built)) s, wine tests $((tested - built32)) s"
exit $rc
