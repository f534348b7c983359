#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
# The exit code is that of ctest.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

tools/setup.sh

build=${RQ_BUILD_DIR:-build}
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=Debug)
if [ "${CI:-}" = "true" ]; then
  cmake_args+=(-DRQ_WERROR=ON)
fi

cmake -S . -B "$build" "${cmake_args[@]}"
cmake --build "$build"

export QT_QPA_PLATFORM=offscreen
status=0
ctest --test-dir "$build" --output-on-failure -j2 || status=$?

# Further builds (e.g. the sanitizer build) and their test runs go here;
# each one folds its ctest result into $status.

exit "$status"
