#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the format
# check, the Linux suite, the sanitizer build and the fuzz targets, then the
# Windows build under wine. The exit code is 0 when all of them passed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

tools/setup.sh

# ---- Format ------------------------------------------------------------------
# Every tracked *.cpp and *.h as .clang-format says (tools/format-check.sh).
# Checked first, as it takes seconds; a file out of format fails the run, but
# only after every other suite has run, so one run reports everything.
status=0
tools/format-check.sh || status=$?
echo "tools/test.sh: format check: exit $status"

# CMakePresets.json: "ci" (Debug, warnings as errors) under CI, "dev" (Debug)
# otherwise; both build into build/, or into $RQ_BUILD_DIR when set.
preset=dev
if [ "${CI:-}" = "true" ]; then
  preset=ci
fi
build=${RQ_BUILD_DIR:-build}

cmake --preset "$preset" -B "$build"
cmake --build "$build"

export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset" --test-dir "$build" || status=$?

# Further builds (e.g. the sanitizer build) and their test runs go here;
# each one folds its ctest result into $status.

# ---- Sanitizer build and fuzz targets (robustness) -------------------------
# The whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer
# (CMakePresets.json, preset "asan", folder build-asan), then every fuzz
# target for a few seconds when clang is there (preset "fuzz", folder
# build-fuzz). RQ_SKIP_SANITIZERS=1 leaves both out. docs/reliability.md.
if [ "${RQ_SKIP_SANITIZERS:-}" != "1" ]; then
  # Set for the build as well: test discovery runs the instrumented programs.
  export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
  export LSAN_OPTIONS="suppressions=$root/tests/robust/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # Warnings are the normal build's business (-Werror in CI there); the
  # sanitizers' instrumentation brings false positives of its own.
  asan_status=0
  { cmake --preset asan && cmake --build build-asan; } || asan_status=$?
  if [ "$asan_status" -eq 0 ]; then
    ctest --preset asan || asan_status=$?
  fi
  echo "tools/test.sh: sanitizer build and tests: exit $asan_status"
  [ "$asan_status" -eq 0 ] || status=$asan_status
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

  if command -v clang++ >/dev/null 2>&1; then
    fuzz_status=0
    { cmake --preset fuzz && cmake --build --preset fuzz; } || fuzz_status=$?
    if [ "$fuzz_status" -eq 0 ]; then
      fuzz/run.sh build-fuzz "${RQ_FUZZ_SECONDS:-10}" || fuzz_status=$?
    fi
    echo "tools/test.sh: fuzz targets: exit $fuzz_status"
    [ "$fuzz_status" -eq 0 ] || status=$fuzz_status
  else
    echo "tools/test.sh: clang++ not found, fuzz targets skipped"
  fi
fi

# ---- Windows builds under wine ---------------------------------------------
# Cross-built with mingw-w64 for 64-bit and 32-bit Windows and tested under
# wine (the 32-bit build under the 32-bit loader), partly against the
# simulator of the Linux build above; then the packages, each installer
# installed, used and uninstalled under wine in a fresh prefix
# (docs/windows.md). The program W_rq604.exe needs the Qt for mingw that
# tools/windows-gui.sh builds (about 45 minutes): when it is in its cache,
# the installer holds the program and its test starts it too, and the
# program's dialog tests run under wine; otherwise one line says so. The scripts install their own compilers, wine and NSIS.
# RQ_SKIP_WINDOWS=1 leaves it all out.
if [ "${RQ_SKIP_WINDOWS:-}" != "1" ]; then
  win_status=0
  RQ_BUILD_DIR=$build tools/windows.sh || win_status=$?
  echo "tools/test.sh: Windows builds and tests under wine: exit $win_status"
  [ "$win_status" -eq 0 ] || status=$win_status

  # shellcheck source=tools/qt-mingw.sh
  . tools/qt-mingw.sh
  qt_mingw_ready ||
    echo "tools/test.sh: no Qt for mingw in $(qt_mingw_cache): the program W_rq604.exe and its dialog tests under wine are left out (tools/windows-gui.sh builds Qt)"
  package_status=0
  RQ_BUILD_DIR=$build tools/windows-package.sh --test || package_status=$?
  echo "tools/test.sh: Windows packages, installers under wine: exit $package_status"
  [ "$package_status" -eq 0 ] || status=$package_status

  if qt_mingw_ready; then
    gui_status=0
    RQ_BUILD_DIR=$build tools/windows-gui.sh --test || gui_status=$?
    echo "tools/test.sh: the program's dialog tests under wine: exit $gui_status"
    [ "$gui_status" -eq 0 ] || status=$gui_status
  fi
  # The same for 32-bit Windows when its Qt is cached too (windows-gui.sh --i686).
  if RQ_QT_ARCH=i686 qt_mingw_ready; then
    gui_status=0
    RQ_BUILD_DIR=$build tools/windows-gui.sh --i686 --test || gui_status=$?
    echo "tools/test.sh: the program's dialog tests under the 32-bit wine: exit $gui_status"
    [ "$gui_status" -eq 0 ] || status=$gui_status
  else
    echo "tools/test.sh: no Qt for 32-bit mingw in $(RQ_QT_ARCH=i686 qt_mingw_cache): the 32-bit program and its dialog tests are left out (tools/windows-gui.sh --i686 builds Qt)"
  fi
fi

exit "$status"
