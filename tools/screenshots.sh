#!/usr/bin/env bash
# The documentation's pictures (README.md), into docs/screenshots/ or the
# folder given: the main window and the connection dialog for each of the
# seven interfaces, and the calibration, address and speed, output, output
# values and status register dialogs, the commissioning dialog with its
# report, each after an exchange with the simulated module, the bus
# window after a scan and while it watches, the traffic monitor
# "Komunikace" after a few requests, a lost answer and its retry among them, the bus window's repair question, the line's diagnosis, the history of an output's calibrations, and Qt's own file dialog and a
# question as the program shows them (in Czech). Rendered on a virtual X display
# (Xvfb) by the dialog tests' Screenshot cases (tests/gui/Screenshot.h), which
# the test suite leaves out. Builds what it needs in build/ (or $RQ_BUILD_DIR)
# first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${RQ_BUILD_DIR:-build}
out=${1:-docs/screenshots}

command -v xvfb-run >/dev/null || { echo "screenshots.sh: xvfb-run is missing (tools/setup.sh installs it)" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug
fi
windows=(hlavni kalibrace nastavadr nastavaout okamaout statreg sbernice uvedeni czech komunikace diagnostika provoz historie)
cmake --build "$build" --target "${windows[@]/#/gui_test_}" rqdrivers rqtestdrv_connection

mkdir -p "$out"
for window in "${windows[@]}"; do
  RQ_SCREENSHOT_DIR=$(cd "$out" && pwd) QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/gui_test_$window" --gtest_filter='*.Screenshot*'
done
ls -1 "$out"/hlavni.png "$out"/pripojeni-*.png "$out"/kalibrace.png "$out"/nastavadr.png "$out"/nastavaout.png \
  "$out"/okamaout.png "$out"/statreg.png "$out"/sbernice.png "$out"/sbernice-sledovani.png "$out"/sbernice-oprava.png "$out"/uvedeni.png \
  "$out"/uvedeni-protokol.png "$out"/soubor-ulozit.png "$out"/otazka.png "$out"/komunikace.png "$out"/diagnostika.png \
  "$out"/provoz.png "$out"/provoz-zprava.png
