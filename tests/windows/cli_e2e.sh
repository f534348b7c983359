#!/usr/bin/env bash
# rq604ctl.exe under wine against the Linux simulator: the LAN converter over
# UDP on 127.0.0.1, and the COM ports 41 (Tarnet-2) and 42 (Modbus RTU) of
# the wine prefix, linked to the simulator's ptys. Needs a private
# WINEPREFIX (tools/windows.sh sets one up); removes the links it made and
# ends the simulator by its process id.
# Usage: cli_e2e.sh WINE RQ604CTL_EXE RQ604_SIM
set -uo pipefail
# shellcheck source=tools/sim-ready.sh
. "$(dirname "$0")/../../tools/sim-ready.sh"
wine=$1
exe=$2
sim=$3
: "${WINEPREFIX:?a private wine prefix is needed: run through tools/windows.sh}"

# The first wine program after the server started starts wine's services,
# which inherit its output and keep it open: they start here, quietly.
"$wine" wineboot </dev/null >/dev/null 2>&1

work=$(mktemp -d)
sim_pid=
links=()
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  for l in "${links[@]}"; do rm -f "$l"; done
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" --udp 127.0.0.1:0 --com 41:tarnet --com 42:modbus --modules 1,2 --dir "$work" >"$work/ready" 2>"$work/sim.err" &
sim_pid=$!
sim_ready "$work/ready"
if [ -z "$port" ]; then
  echo "the simulator did not start:"
  cat "$work/sim.err"
  exit 1
fi
for n in 41 42; do
  link=$WINEPREFIX/dosdevices/com$n
  rm -f "$link"
  ln -s "$work/COM$n" "$link"
  links+=("$link")
done

failures=0
# expect EXIT_CODE TEXT ARGS...: rq604ctl.exe ARGS ends with EXIT_CODE and
# prints TEXT (a fixed string) on stdout or stderr.
expect() {
  local code=$1 text=$2
  shift 2
  local out rc
  out=$("$wine" "$exe" "$@" 2>&1)
  rc=$?
  if [ "$rc" -ne "$code" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: rq604ctl $* -> exit $rc (expected $code and \"$text\"):"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: rq604ctl $*"
  fi
}

lan=(-i lan --ip 127.0.0.1 --udp-port "$port")
expect 0 "module 1: RQ-604   v.1.03" "${lan[@]}" identify
# A verified write and the read that shows it, over UDP.
expect 0 "" "${lan[@]}" -a 2 config set aout0.range=4-20mA aout0.init=4000
expect 0 "4000" "${lan[@]}" -a 2 config show
# A settings file in a folder with Czech letters: the path reaches Windows
# whole (UTF-8 arguments, wide file names).
mkdir -p "$work/Nastavení Řízení"
printf '[Připojení]\r\nRozhraní=RQ-3380\r\nAdresa=1\r\n[RQ-3380]\r\nIP adresa=127.0.0.1\r\nUDP port=%s\r\n' "$port" |
  iconv -f UTF-8 -t CP1250 >"$work/Nastavení Řízení/W_rq604.ini"
expect 0 "module 1: RQ-604   v.1.03" --settings "$work/Nastavení Řízení/W_rq604.ini" identify
expect 2 "--settings $work/Nastavení Řízení/chybí.ini: no such file" --settings "$work/Nastavení Řízení/chybí.ini" identify
# A module that is not there: the time-out names the address (Czech text,
# UTF-8 on the console).
expect 1 "Modul neodpověděl (vypršel časový limit) na 127.0.0.1:$port" "${lan[@]}" -a 9 identify
# The serial drivers through the Win32 COM port.
expect 0 "module 1: RQ-604   v.1.03" -i com --com 41 identify
expect 0 "module 2: RQ-604   v.1.03" -i modbus --com 42 -a 2 identify
expect 1 "Nelze otevřít sériový port COM43" -i com --com 43 identify
# No card is served on its named pipe here.
expect 1 "Karta nenalezena: KX-3380" -i pci identify

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
