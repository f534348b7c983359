#!/usr/bin/env bash
# rq604ctl.exe under wine against the Linux simulator: the LAN converter over
# UDP on 127.0.0.1, and the COM ports 41 (Tarnet-2) and 42 (Modbus RTU) of
# the wine prefix, linked to the simulator's ptys, paced at the modules'
# speed (9600 Bd), so that a request at another speed goes unanswered.
# Removes the links it made
# and ends the simulator by its process id (e2e.sh).
# Usage: cli_e2e.sh WINE RQ604CTL_EXE RQ604_SIM
set -uo pipefail
# shellcheck source=tests/windows/e2e.sh
. "$(dirname "$0")/e2e.sh"

start_sim 100 "$sim" --udp 127.0.0.1:0 --com 41:tarnet --com 42:modbus --pace --modules 1,2 --dir "$work"
for n in 41 42; do
  link=$WINEPREFIX/dosdevices/com$n
  rm -f "$link"
  ln -s "$work/COM$n" "$link"
  leftovers+=("$link")
done

# ctl CODE TEXT ARGS...: rq604ctl.exe ARGS (expect).
ctl() { expect "$1" "$2" "$exe" "${@:3}"; }

lan=(-i lan --ip 127.0.0.1 --udp-port "$port")
ctl 0 "module 1: RQ-604   v.1.03" "${lan[@]}" identify
# A verified write and the read that shows it, over UDP.
ctl 0 "" "${lan[@]}" -a 2 config set aout0.range=4-20mA aout0.init=4000
ctl 0 "4000" "${lan[@]}" -a 2 config show
# A settings file in a folder with Czech letters: the path reaches Windows
# whole (UTF-8 arguments, wide file names).
mkdir -p "$work/Nastavení Řízení"
printf '[Připojení]\r\nRozhraní=RQ-3380\r\nAdresa=1\r\n[RQ-3380]\r\nIP adresa=127.0.0.1\r\nUDP port=%s\r\n' "$port" |
  iconv -f UTF-8 -t CP1250 >"$work/Nastavení Řízení/W_rq604.ini"
ctl 0 "module 1: RQ-604   v.1.03" --settings "$work/Nastavení Řízení/W_rq604.ini" identify
ctl 2 "--settings $work/Nastavení Řízení/chybí.ini: no such file" --settings "$work/Nastavení Řízení/chybí.ini" identify
# A module that is not there: the time-out names the address (Czech text,
# UTF-8 on the console).
ctl 1 "The module did not answer (time-out) – 127.0.0.1:$port" "${lan[@]}" -a 9 identify
# The serial drivers through the Win32 COM port.
ctl 0 "module 1: RQ-604   v.1.03" -i com --com 41 identify
ctl 0 "module 2: RQ-604   v.1.03" -i modbus --com 42 -a 2 identify
ctl 1 "Connection initialisation failed - The serial port cannot be opened – COM43" -i com --com 43 identify
# The line speed the Win32 COM port is set to: a scan at three speeds finds
# the two modules at 9600 Bd only.
ctl 0 "2 module(s) identified" -i com --com 41 scan --speeds 4800,9600,19200 --addresses 1-3
ctl 0 "module 2 at 9600 Bd: RQ-604   v.1.03" -i modbus --com 42 scan --speeds 4800,9600,19200 --addresses 1-3
# No card is served on its named pipe here.
ctl 1 "Card not found – KX-3380" -i pci identify

finish
