#!/usr/bin/env bash
# The portable Windows folder as a zip: build-windows-package/rq604-win64.zip
# with rq604ctl.exe, the seven driver DLLs, rq604-sim.exe, README.txt (Czech
# and English) and, when tools/windows-gui.sh has built Qt for mingw, the
# program W_rq604.exe with Qt's DLLs and its platforms/ and styles/ plugins.
# Release build with mingw-w64 (preset "windows" into its own folder); the
# compiler's runtime is linked statically, so no runtime DLLs are needed.
# Everything stands in one folder: the program finds its drivers and its
# settings file beside itself.
#
#   tools/windows-package.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

script_name=windows-package.sh
# shellcheck source=tools/packages.sh
. tools/packages.sh
install_missing --no-install-recommends -- g++-mingw-w64-x86-64-posix googletest cmake ninja-build

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
build=$root/build-windows-package
# shellcheck source=tools/qt-mingw.sh
. tools/qt-mingw.sh
gui=(-DRQ_BUILD_GUI=OFF)
if qt_mingw_ready; then
  gui=("${qt_mingw_args[@]}")
else
  echo "windows-package.sh: no Qt for mingw in $(qt_mingw_cache): the zip is without W_rq604.exe (tools/windows-gui.sh builds it)"
fi
# --fresh: whether Qt is there, and where, is decided anew on every run.
cmake --preset windows -B "$build" --fresh -DCMAKE_BUILD_TYPE=Release "${gui[@]}" "${launcher[@]}" >/dev/null
targets=(rq604ctl rqdrivers)
for optional in rq604-sim W_rq604; do
  if cmake --build "$build" --target help | grep -q "^$optional:"; then targets+=("$optional"); fi
done
nice -n 10 cmake --build "$build" --target "${targets[@]}" -- -j"${RQ_JOBS:-2}"

# The seven driver libraries, as the build lists them (abi/CMakeLists.txt).
mapfile -t drivers <"$build/driver-names.txt"
driver_files=("${drivers[@]/%/.DLL}")
driver_range="${driver_files[0]} … ${driver_files[-1]}"

name=rq604-win64
stage=$build/$name
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage"
cp "$build"/bin/*.DLL "$build"/bin/rq604ctl.exe "$stage"/
# Only what this build made (a W_rq604.exe of an earlier build with Qt stays
# out when Qt is gone).
for optional in rq604-sim W_rq604; do
  if [[ " ${targets[*]} " == *" $optional "* ]]; then cp "$build/bin/$optional.exe" "$stage"/; fi
done
if [ -f "$stage/W_rq604.exe" ]; then
  # Qt's DLLs and plugins as the build put them beside the program.
  cp "$build"/bin/Qt6*.dll "$stage"/
  cp -r "$build/bin/platforms" "$build/bin/styles" "$stage"/
fi
find "$stage" \( -iname '*.exe' -o -iname '*.dll' \) -exec x86_64-w64-mingw32-strip {} +

gui_cs= gui_en=
if [ -f "$stage/W_rq604.exe" ]; then
  gui_cs="  W_rq604.exe                            program s okny: připojení, nastavení, kalibrace"
  gui_en="  W_rq604.exe                            the windowed program: connection, set-up, calibration"
fi

# README.txt in UTF-8 with a byte order mark (so that every Notepad reads the
# Czech right) and Windows line ends.
printf '\xEF\xBB\xBF' >"$stage/README.txt"
sed 's/$/\r/' >>"$stage/README.txt" <<TEXT
RQ-604 – servisní nástroj / service tool, verze $(sed -n 's/^project(rq604 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

Česky
-----
Přenosná složka: rozbalte ji kamkoli (i na USB disk) a spouštějte odtud.
Program hledá své ovladače ($driver_range) a soubor nastavení
W_rq604.ini ve stejné složce, nikde jinde.

$gui_cs
  rq604ctl.exe --help                    nápověda nástroje příkazové řádky
  rq604ctl.exe -i lan --ip 10.0.0.5 identify
  rq604ctl.exe -i com --com 3 identify   sériový port COM3 (Tarnet-2)
  rq604ctl.exe -i modbus --com 3 identify     totéž v protokolu Modbus RTU
  rq604ctl.exe -i com --com 3 scan --addresses 1-20   které moduly odpovídají

Karty ISA/PCI a převodník USB se na Windows hledají jako pojmenovaná roura
\\\\.\\pipe\\rq604-<karta> (simulátor rq604-sim.exe, je-li přiložen).

English
-------
A portable folder: unpack it anywhere (a USB stick will do) and run the
programs from there. They find their drivers ($driver_range)
and the settings file W_rq604.ini in the same folder and nowhere else.

$gui_en
  rq604ctl.exe --help                    the command-line tool's help
  rq604ctl.exe -i lan --ip 10.0.0.5 identify
  rq604ctl.exe -i com --com 3 identify   serial port COM3 (Tarnet-2)
  rq604ctl.exe -i modbus --com 3 identify     the same in Modbus RTU
  rq604ctl.exe -i com --com 3 scan --addresses 1-20   which modules answer

On Windows the ISA/PCI cards and the USB converter are reached as a named
pipe \\\\.\\pipe\\rq604-<card> (served by rq604-sim.exe when it is included).

Contents: $(cd "$stage" && ls | tr '\n' ' ')
TEXT

(cd "$build" && cmake -E tar cf "$name.zip" --format=zip "$name")

# What a user unpacks: the tool and exactly the seven drivers.
listing=$(cd "$build" && python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$name.zip")
for f in rq604ctl.exe README.txt "${driver_files[@]}"; do
  grep -qx "$name/$f" <<<"$listing" || { echo "windows-package.sh: $f is missing from the zip" >&2; exit 1; }
done
echo "windows-package.sh: wrote $build/$name.zip ($(du -k "$build/$name.zip" | cut -f1) KiB):"
sed 's/^/  /' <<<"$listing"
