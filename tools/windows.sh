#!/usr/bin/env bash
# The Windows build: cross-compiled with Debian's mingw-w64 and tested under
# wine, 64-bit (preset "windows", build-windows/, wine64) and 32-bit (preset
# "windows-i686", build-windows-i686/, the 32-bit loader in a 32-bit prefix):
# the same test set in both. Installs what is missing with apt-get, as
# tools/setup.sh does (the 32-bit wine after adding the i386 architecture).
# Details: docs/windows.md.
#
#   tools/windows.sh            # install, build, test
#   RQ_WINDOWS_I686=0 tools/windows.sh   # 64-bit only
#
# The end-to-end tests talk to the Linux simulator (rq604-sim), built into
# the Linux tree ($RQ_BUILD_DIR, default build/). wine runs in a prefix of
# its own under each build folder, with one wineserver kept running for the
# build's tests and stopped after them (wineserver -k of that prefix only).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

i686=${RQ_WINDOWS_I686:-1}
packages=(g++-mingw-w64-x86-64-posix wine64 googletest cmake ninja-build)
if [ "$i686" != 0 ]; then
  packages+=(g++-mingw-w64-i686-posix wine32:i386)
fi

script_name=windows.sh
# shellcheck source=tools/packages.sh
. tools/packages.sh
# shellcheck source=tools/wine.sh
. tools/wine.sh
if [ "$i686" != 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "windows.sh: adding the i386 architecture (the 32-bit wine)"
  as_root dpkg --add-architecture i386
fi
install_missing --no-install-recommends -- "${packages[@]}"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
jobs=${RQ_JOBS:-2}

# The Linux simulator for the end-to-end tests.
linux_simulator

# run_tests BUILD_DIR ARCH: the build's tests under wine in the build's own
# prefix (ARCH win64 or win32); folds a failure into rc.
rc=0
run_tests() {
  wine_start "$1/wine" "$2"
  nice -n 10 ctest --test-dir "$1" -j"$jobs" --output-on-failure || rc=$?
  wine_stop
}
trap wine_stop EXIT

start=$(date +%s)
cmake --preset windows "${launcher[@]}" -DRQ_LINUX_SIM="$linux_sim" >/dev/null
nice -n 10 cmake --build "$root/build-windows" -- -j"$jobs"
built=$(date +%s)
run_tests "$root/build-windows" win64
tested=$(date +%s)
echo "windows.sh: x86_64: build $((built - start)) s, tests under wine64 $((tested - built)) s"

if [ "$i686" != 0 ]; then
  # 32-bit: the driver entry points are __stdcall (abi/DriverAbi.h); the
  # same tests under the 32-bit loader.
  cmake --preset windows-i686 "${launcher[@]}" -DRQ_LINUX_SIM="$linux_sim" >/dev/null
  nice -n 10 cmake --build "$root/build-windows-i686" -- -j"$jobs"
  built32=$(date +%s)
  run_tests "$root/build-windows-i686" win32
  tested32=$(date +%s)
  echo "windows.sh: i686: build $((built32 - tested)) s, tests under the 32-bit wine $((tested32 - built32)) s"
fi
exit $rc
