#!/usr/bin/env bash
# The Windows installer under wine, in a fresh prefix of its own (a temporary
# folder, removed at the end): a silent install (/S) puts the programs, the
# seven driver DLLs and the installer's mark into Program Files, registers
# the uninstaller in "Apps and features" (version, publisher, size) and makes
# the Czech Start menu entries; the installed rq604ctl.exe takes its settings
# file from %APPDATA%\rq604 and identifies the Linux simulator over UDP on
# 127.0.0.1, leaving Program Files as installed; with the program in the
# installer, W_rq604.exe starts, is closed and has saved its settings into
# %APPDATA%\rq604. A silent uninstall leaves no file, Start menu entry or
# registry key behind and keeps the user's settings and records. The
# simulator and wine are ended by their process ids and the prefix's server.
# Usage: installer_e2e.sh INSTALLER RQ604_SIM   (rq604-setup-<v>-win64.exe
# or -win32.exe; the 32-bit wine runs the installer itself)
set -uo pipefail
installer=$1
sim=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/sim-ready.sh
. "$here/../../tools/sim-ready.sh"

case $installer in
  *-win64.exe) program_files="Program Files" loader=/usr/lib/wine/wine64 ;;
  *) program_files="Program Files (x86)" loader=/usr/lib/wine/wine ;;
esac
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
sim_pid= xvfb_pid=
cleanup() {
  for pid in $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  /usr/lib/wine/wineserver64 -k 2>/dev/null
  /usr/lib/wine/wineserver64 -w 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }
# settled: waits until every wine process of the prefix has ended (the
# uninstaller runs on from a copy of itself after its first process ends).
settled() { /usr/lib/wine/wineserver64 -w; }

/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
settled
drive=$WINEPREFIX/drive_c
dir=$drive/$program_files/RQ-604
appdata=$(find "$drive/users" -mindepth 3 -maxdepth 3 -path '*/AppData/Roaming' ! -path '*/Public/*' | head -1)
menu=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/RQ-604
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\rq604'
[ -n "$appdata" ] || { echo "no AppData folder in the new prefix"; exit 1; }

# --- silent install ------------------------------------------------------------
/usr/lib/wine/wine "$installer" /S </dev/null >"$work/install.log" 2>&1
rc=$?
settled
[ "$rc" -eq 0 ] || fail "the installer ended with $rc: $(cat "$work/install.log")"
for f in rq604ctl.exe rq604-sim.exe DSER380.DLL DKX380.DLL DKX3380.DLL DVX3380.DLL DRQ3380.DLL DMSER380.DLL \
  DKX3384E.DLL rq604-installed.txt odinstalovat.exe README.md docs/cli.md docs/records.md; do
  [ -f "$dir/$f" ] || fail "not installed: $program_files/RQ-604/$f"
done
gui=0
[ ! -f "$dir/W_rq604.exe" ] || gui=1
[ ! -e "$dir/README.txt" ] || fail "the portable README is installed"
ok "installed into $program_files/RQ-604: $(cd "$dir" && ls | tr '\n' ' ')"
for entry in "RQ-604 – příkazový řádek (rq604ctl).lnk" "RQ-604 – dokumentace.lnk" "Odinstalovat RQ-604.lnk"; do
  [ -f "$menu/$entry" ] || fail "no Start menu entry $entry"
done
[ "$gui" = 0 ] || [ -f "$menu/RQ-604 – nastavení modulu.lnk" ] || fail "no Start menu entry for the program"
# Qt's Czech catalog beside the program (app/Czech.h): Qt's own dialogs in Czech.
[ "$gui" = 0 ] || [ -s "$dir/translations/qtbase_cs.qm" ] || fail "not installed: translations/qtbase_cs.qm"
# The 32-bit installer registers in the 32-bit view, which its own reg.exe
# sees, as "Apps and features" does.
registered=$("$loader" reg query "$key" 2>/dev/null </dev/null | tr -d '\r')
for value in DisplayName DisplayVersion Publisher EstimatedSize UninstallString QuietUninstallString; do
  grep -aq "^ *$value " <<<"$registered" || fail "the uninstaller's entry lacks $value: $registered"
done
size=$(sed -n 's/^ *EstimatedSize *REG_DWORD *0x\([0-9a-fA-F]*\).*/\1/p' <<<"$registered")
[ -n "$size" ] && [ $((16#$size)) -gt 100 ] || fail "EstimatedSize \"$size\" (KiB)"
ok "registered: $(grep -aE 'DisplayName|DisplayVersion|Publisher|EstimatedSize' <<<"$registered" | tr -s ' ' | tr '\n' ';')"
before=$(cd "$dir" && find . | sort)

# --- the installed tool, settings from %APPDATA%\rq604 ------------------------
: >"$work/ready"
"$sim" --udp 127.0.0.1:0 --modules 1 --dir "$work" >"$work/ready" 2>"$work/sim.err" </dev/null &
sim_pid=$!
sim_ready "$work/ready"
if [ -z "$port" ]; then
  echo "the simulator did not start: $(cat "$work/sim.err")"
  exit 1
fi
mkdir -p "$appdata/rq604"
printf '[Připojení]\r\nRozhraní=RQ-3380\r\nAdresa=1\r\n[RQ-3380]\r\nIP adresa=127.0.0.1\r\nUDP port=%s\r\n' "$port" |
  iconv -f UTF-8 -t CP1250 >"$appdata/rq604/W_rq604.ini"
out=$("$loader" "$dir/rq604ctl.exe" identify 2>&1 </dev/null)
if grep -qF "module 1: RQ-604   v.1.03" <<<"$out"; then
  ok "installed rq604ctl.exe identify (settings from %APPDATA%\\rq604)"
else
  fail "installed rq604ctl.exe identify: $out"
fi
# A record of the user's, which the uninstall keeps too.
printf 'záznam\r\n' >"$appdata/rq604/zaznam.txt"

# --- the installed program (when the installer has it) -------------------------
if [ "$gui" = 1 ]; then
  # The program makes %APPDATA%\rq604 itself, as on a machine where it never
  # ran; the user's record goes back afterwards.
  mv "$appdata/rq604" "$work/rq604-kept"
  # shellcheck source=tools/xvfb.sh
  . "$here/../../tools/xvfb.sh"
  xvfb_start 800x600 || exit 1
  # On a wine desktop of its own (there is no window manager), as
  # tools/windows-gui.sh shows it; the main window's title tells it is up.
  "$loader" explorer /desktop=rq604,800x600 "$dir/W_rq604.exe" </dev/null >"$work/program.log" 2>&1 &
  program_pid=$!
  started=0
  for _ in $(seq 300); do
    if xdotool search --name "nastavení modulu" >/dev/null 2>&1; then
      started=1
      break
    fi
    sleep 0.1
  done
  sleep 1
  # Closed as a user closes it (Alt+F4 in its focused main window): it
  # saves its settings. The wine desktop stays after it; the prefix's server
  # ends it.
  xdotool key --clearmodifiers alt+F4
  for _ in $(seq 150); do
    [ -f "$appdata/rq604/W_rq604.ini" ] && ! xdotool search --name "nastavení modulu" >/dev/null 2>&1 && break
    sleep 0.1
  done
  xdotool search --name "nastavení modulu" >/dev/null 2>&1 && fail "W_rq604.exe did not close on WM_CLOSE"
  kill "$program_pid" 2>/dev/null
  /usr/lib/wine/wineserver64 -k
  wait "$program_pid" 2>/dev/null
  settled
  [ "$started" = 1 ] || fail "W_rq604.exe did not start: $(cat "$work/program.log")"
  if [ -f "$appdata/rq604/W_rq604.ini" ]; then ok "W_rq604.exe saved its settings into %APPDATA%\\rq604"; else
    fail "W_rq604.exe saved no settings into %APPDATA%\\rq604"
  fi
  mkdir -p "$appdata/rq604"
  mv "$work/rq604-kept/zaznam.txt" "$appdata/rq604/"
fi
after=$(cd "$dir" && find . | sort)
[ "$before" = "$after" ] || fail "Program Files changed: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]')"

# --- silent uninstall ----------------------------------------------------------
/usr/lib/wine/wine "$dir/odinstalovat.exe" /S </dev/null >"$work/uninstall.log" 2>&1
settled
if [ -e "$dir" ]; then fail "left in $program_files/RQ-604: $(cd "$dir" && find . | tr '\n' ' ')"; else
  ok "$program_files/RQ-604 removed"
fi
[ ! -e "$menu" ] || fail "the Start menu folder is left: $(ls "$menu")"
if "$loader" reg query "$key" </dev/null >/dev/null 2>&1; then fail "the uninstaller's entry is left"; else
  ok "the uninstaller's entry removed"
fi
gone=0
for f in W_rq604.ini zaznam.txt; do
  [ -f "$appdata/rq604/$f" ] || { fail "the user's $f is gone"; gone=1; }
done
[ "$gone" = 1 ] || ok "the user's settings and records kept"

if [ "$failures" -ne 0 ]; then
  echo "$(basename "$installer"): $failures failed"
  exit 1
fi
echo "$(basename "$installer"): installed, used and uninstalled under wine"
