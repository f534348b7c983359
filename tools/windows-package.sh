#!/usr/bin/env bash
# The Windows packages, for 64-bit Windows and, when the 32-bit compiler is
# installed (tools/windows.sh installs it), for 32-bit Windows:
#  - the portable folder as a zip: build-windows-package/rq604-win64.zip
#    (build-windows-package-i686/rq604-win32.zip) with rq604ctl.exe, the seven
#    driver DLLs, rq604-sim.exe, README.txt (Czech and English) and, when
#    tools/windows-gui.sh has built Qt for mingw of that architecture
#    (--i686 for 32-bit), the program W_rq604.exe with Qt's DLLs and its
#    platforms/ and styles/ plugins and its Czech catalog in translations/;
#    the documentation: README.md and the folder docs/.
#    Everything stands in one folder: the programs find their drivers and
#    their settings file beside themselves.
#  - the installer rq604-setup-<version>-win64.exe (-win32.exe) made with NSIS
#    (packaging/windows/rq604.nsi): the same files into Program Files, the
#    installer's mark beside them (the programs keep the user's files in
#    %APPDATA%\rq604 then), Start menu entries, an uninstaller registered in
#    "Apps and features"; /S installs and uninstalls silently.
# Release builds with mingw-w64 (preset "windows" or "windows-i686" into a
# folder of their own); the compiler's runtime is linked statically, so no
# runtime DLLs are needed.
#
#   tools/windows-package.sh          # build the packages
#   tools/windows-package.sh --test   # and test each installer under wine
#                                     # (tests/windows/installer_e2e.sh)
#   tools/windows-package.sh --picture [FOLDER]   # no build: pictures of the
#       64-bit installer already built, under wine on a virtual display:
#       windows-instalace.png (the folder page) and windows-instalace-hotovo.png
#       (the install done) in docs/screenshots or FOLDER
#   RQ_WINDOWS_I686=0 tools/windows-package.sh   # 64-bit only
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

script_name=windows-package.sh
test_installers=0 picture=0
case ${1:-} in
  --test) test_installers=1 ;;
  --picture)
    picture=1
    shots=${2:-docs/screenshots}
    case $shots in /*) ;; *) shots=$root/$shots ;; esac
    ;;
esac
i686=${RQ_WINDOWS_I686:-1}
[ "$i686" = 0 ] || command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || i686=0
# shellcheck source=tools/packages.sh
. tools/packages.sh
version=$(sed -n 's/^project(rq604 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# installer_picture: the 64-bit installer as a user sees it, not silent, in a
# fresh wine prefix (a temporary folder) on a wine desktop on Xvfb: the
# folder page saved as windows-instalace.png; Enter ("Instalovat", the
# default button) installs, and the page that says "Dokončeno" is saved as
# windows-instalace-hotovo.png; Enter again ("Zavřít") closes it. Xvfb and
# wine are ended by their process ids and the prefix's server.
installer_picture() {
  local installer=$root/build-windows-package/rq604-setup-$version-win64.exe size=640x480 menu settled=0
  [ -f "$installer" ] || { echo "windows-package.sh: no $installer: run tools/windows-package.sh first" >&2; return 1; }
  # The installer is a 32-bit program: the 32-bit wine runs it.
  install_missing --no-install-recommends -- wine64 wine32:i386 xvfb xdotool imagemagick fonts-wine
  # shellcheck source=tools/wine.sh
  . tools/wine.sh
  # shellcheck source=tools/xvfb.sh
  . tools/xvfb.sh
  work=$(mktemp -d)
  xvfb_pid='' installer_pid=''
  trap picture_cleanup EXIT
  xvfb_start $size
  wine_start "$work/prefix"
  /usr/lib/wine/wine explorer /desktop=instalace,$size "$installer" </dev/null >"$work/wine.log" 2>&1 &
  installer_pid=$!
  # Its title: "Instalace RQ-604 <version>".
  wait_window RQ-604 "$installer_pid" "$work/wine.log"
  sleep 2
  mkdir -p "$shots"
  import -window root "$shots/windows-instalace.png"
  xdotool key Return
  # Done when the last Start menu entry is there and the screen stays the same
  # for a second.
  menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/RQ-604"
  for _ in $(seq 60); do
    sleep 1
    [ -f "$menu/Odinstalovat RQ-604.lnk" ] || continue
    import -window root "$work/before.png"
    sleep 1
    import -window root "$work/after.png"
    if compare -metric AE "$work/before.png" "$work/after.png" null: 2>/dev/null; then
      settled=1
      break
    fi
  done
  [ "$settled" = 1 ] || { echo "windows-package.sh: the installer did not finish under wine:" >&2; cat "$work/wine.log" >&2; return 1; }
  cp "$work/after.png" "$shots/windows-instalace-hotovo.png"
  xdotool key Return
  echo "windows-package.sh: $shots/windows-instalace.png and $shots/windows-instalace-hotovo.png"
}
picture_cleanup() {
  local pid
  for pid in $installer_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  wine_stop
  rm -rf "$work"
}
# Not in a list with || or &&: set -e holds in the function.
if [ "$picture" != 0 ]; then
  installer_picture
  exit
fi

packages=(g++-mingw-w64-x86-64-posix googletest cmake ninja-build nsis qt6-translations-l10n)
# shellcheck source=tools/qt-mingw.sh
. tools/qt-mingw.sh
# The installers are 32-bit programs: under wine they need the 32-bit loader;
# the program in the installer is started on a virtual display.
if [ "$test_installers" != 0 ]; then
  packages+=(wine64 wine32:i386)
  ! qt_mingw_ready && ! RQ_QT_ARCH=i686 qt_mingw_ready || packages+=(xvfb xdotool)
fi
install_missing --no-install-recommends -- "${packages[@]}"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
publisher=$(sed -n 's/^set(CPACK_PACKAGE_VENDOR "\(.*\)")$/\1/p' packaging/CMakeLists.txt)
mark=$(sed -n 's/^inline constexpr std::string_view InstallMarkName = "\(.*\)";$/\1/p' core/UserFiles.h)
[ -n "$version" ] && [ -n "$publisher" ] && [ -n "$mark" ] ||
  { echo "windows-package.sh: version, publisher or installer mark not found" >&2; exit 1; }

# package ARCH: the zip and the installer of one architecture (x86_64 or
# i686); sets installer to the installer's path.
package() {
  local arch=$1 preset build bits name stage gui=(-DRQ_BUILD_GUI=OFF) targets optional
  if [ "$arch" = x86_64 ]; then
    preset=windows build=$root/build-windows-package bits=win64
  else
    preset=windows-i686 build=$root/build-windows-package-i686 bits=win32
  fi
  if RQ_QT_ARCH=$arch qt_mingw_ready; then
    RQ_QT_ARCH=$arch qt_mingw_use
    gui=("${qt_mingw_args[@]}")
  else
    local hint=tools/windows-gui.sh
    [ "$arch" = x86_64 ] || hint="tools/windows-gui.sh --i686"
    echo "windows-package.sh: no Qt for mingw in $(RQ_QT_ARCH=$arch qt_mingw_cache): the $bits packages are without W_rq604.exe ($hint builds it)"
  fi
  # --fresh: whether Qt is there, and where, is decided anew on every run.
  cmake --preset "$preset" -B "$build" --fresh -DCMAKE_BUILD_TYPE=Release "${gui[@]}" "${launcher[@]}" >/dev/null
  targets=(rq604ctl rqdrivers)
  # The list whole first: grep -q ending early would break ninja's pipe.
  local help
  help=$(cmake --build "$build" --target help)
  for optional in rq604-sim W_rq604; do
    if grep -q "^$optional:" <<<"$help"; then targets+=("$optional"); fi
  done
  nice -n 10 cmake --build "$build" --target "${targets[@]}" -- -j"${RQ_JOBS:-2}"

  # The seven driver libraries, as the build lists them (abi/CMakeLists.txt).
  mapfile -t drivers <"$build/driver-names.txt"
  driver_files=("${drivers[@]/%/.DLL}")
  driver_range="${driver_files[0]} … ${driver_files[-1]}"

  name=rq604-$bits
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
    # Qt's DLLs, plugins and Czech catalog as the build put them beside the
    # program.
    cp "$build"/bin/Qt6*.dll "$stage"/
    cp -r "$build/bin/platforms" "$build/bin/styles" "$build/bin/translations" "$stage"/
  fi
  find "$stage" \( -iname '*.exe' -o -iname '*.dll' \) -exec "$arch-w64-mingw32-strip" {} +
  # The documentation as the source has it, so that its links hold:
  # README.md beside the programs, docs/ (Markdown and the pictures they
  # show) in the folder docs.
  mkdir -p "$stage/docs/screenshots"
  cp README.md "$stage/"
  cp docs/*.md "$stage/docs/"
  cp docs/screenshots/*.png "$stage/docs/screenshots/"

  # The installer first: it takes the programs, not the portable README.
  make_installer "$stage" "$build/rq604-setup-$version-$bits.exe" "$bits"

  gui_cs= gui_en=
  if [ -f "$stage/W_rq604.exe" ]; then
    gui_cs="  W_rq604.exe                            program s okny: připojení, nastavení, kalibrace"
    gui_en="  W_rq604.exe                            the windowed program: connection, set-up, calibration"
  fi

  # README.txt in UTF-8 with a byte order mark (so that every Notepad reads the
  # Czech right) and Windows line ends.
  printf '\xEF\xBB\xBF' >"$stage/README.txt"
  sed 's/$/\r/' >>"$stage/README.txt" <<TEXT
RQ-604 – servisní nástroj / service tool, verze $version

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

Dokumentace: README.md a složka docs (cli.md je příručka rq604ctl).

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

Documentation: README.md and the folder docs (cli.md is rq604ctl's manual).

Contents: $(cd "$stage" && ls | tr '\n' ' ')
TEXT

  (cd "$build" && cmake -E tar cf "$name.zip" --format=zip "$name")

  # What a user unpacks: the tool and exactly the seven drivers; the program
  # with Qt's Czech catalog, without which Qt's own dialogs would speak
  # English (app/Czech.h).
  listing=$(cd "$build" && python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$name.zip")
  expected=(rq604ctl.exe README.txt README.md docs/cli.md "${driver_files[@]}")
  [ ! -f "$stage/W_rq604.exe" ] || expected+=(W_rq604.exe translations/qtbase_cs.qm)
  for f in "${expected[@]}"; do
    grep -qx "$name/$f" <<<"$listing" || { echo "windows-package.sh: $f is missing from the zip" >&2; exit 1; }
  done
  echo "windows-package.sh: wrote $build/$name.zip ($(du -k "$build/$name.zip" | cut -f1) KiB):"
  sed 's/^/  /' <<<"$listing"
  installer=$build/rq604-setup-$version-$bits.exe
}

# make_installer STAGE OUTFILE BITS: the NSIS installer of the staged folder.
# The lists of files to install and to remove are made from the folder, so
# the uninstaller removes exactly what the installer put there.
make_installer() {
  local stage=$1 out=$2 bits=$3 lists f d defines=()
  lists=$(dirname "$out")/nsis
  rm -rf "$lists"
  mkdir -p "$lists"
  : >"$lists/files.nsh"
  : >"$lists/unfiles.nsh"
  while IFS= read -r d; do
    echo "SetOutPath \"\$INSTDIR${d:+\\${d//\//\\}}\"" >>"$lists/files.nsh"
    for f in "$stage${d:+/$d}"/*; do
      [ -f "$f" ] || continue
      echo "File \"$f\"" >>"$lists/files.nsh"
      echo "Delete \"\$INSTDIR\\${d:+${d//\//\\}\\}$(basename "$f")\"" >>"$lists/unfiles.nsh"
    done
  done < <(cd "$stage" && find . -type d | sed 's|^\./\{0,1\}||' | sort)
  # Folders deepest first, each only when empty.
  while IFS= read -r d; do
    echo "RMDir \"\$INSTDIR\\${d//\//\\}\"" >>"$lists/unfiles.nsh"
  done < <(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r)
  [ ! -f "$stage/W_rq604.exe" ] || defines+=(-DGUI)
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DPUBLISHER="$publisher" -DARCH="$bits" -DOUTFILE="$out" \
    -DMARK="$mark" -DFILES="$lists/files.nsh" -DUNFILES="$lists/unfiles.nsh" "${defines[@]}" \
    packaging/windows/rq604.nsi
  echo "windows-package.sh: wrote $out ($(du -k "$out" | cut -f1) KiB)"
}

installers=()
package x86_64
installers+=("$installer")
if [ "$i686" != 0 ]; then
  package i686
  installers+=("$installer")
fi

if [ "$test_installers" != 0 ]; then
  # Against the Linux simulator ($RQ_BUILD_DIR, default build/).
  jobs=${RQ_JOBS:-2}
  # shellcheck source=tools/wine.sh
  . tools/wine.sh
  linux_simulator
  rc=0
  for i in "${installers[@]}"; do
    start=$(date +%s)
    tests/windows/installer_e2e.sh "$i" "$linux_sim" || rc=1
    echo "windows-package.sh: $(basename "$i") under wine $(($(date +%s) - start)) s"
  done
  exit $rc
fi
