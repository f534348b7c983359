#!/usr/bin/env bash
# Pictures of the main window and of the connection dialog for each of the
# seven interfaces, rendered on a virtual X display (Xvfb) by the main window
# test, into docs/screenshots/. Builds what it needs in build/ (or
# $RQ_BUILD_DIR) first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${RQ_BUILD_DIR:-build}
out=${1:-docs/screenshots}

command -v xvfb-run >/dev/null || { echo "screenshots.sh: xvfb-run is missing (tools/setup.sh installs it)" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug
fi
cmake --build "$build" --target gui_test_hlavni gui_test_okamaout gui_test_statreg rqdrivers

mkdir -p "$out"
RQ_SCREENSHOT_DIR=$(cd "$out" && pwd) QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/gui_test_hlavni" --gtest_filter='HlavniTest.Screenshots'
# The live values dialogs, each after its test's exchange with the simulated module.
for dialog in okamaout statreg; do
  RQ_SCREENSHOT_DIR=$(cd "$out" && pwd) QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/gui_test_$dialog" --gtest_filter='*.Screenshot'
done
ls -1 "$out"/hlavni.png "$out"/pripojeni-*.png "$out"/okamaout.png "$out"/statreg.png
