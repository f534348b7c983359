#!/usr/bin/env bash
# A LAN converter library built apart from the program (maker/lan_driver.c),
# as a card's maker ships one: it exports the seven entry points under their
# plain names and imports only system libraries; copied beside rq604ctl.exe
# as DRQ3380.DLL, the tool binds it and reaches the Linux simulator through
# it over UDP on 127.0.0.1, and shows the library's own error text.
# Usage: maker_e2e.sh WINE RQ604CTL_EXE RQ604_SIM MAKER_DLL OBJDUMP
set -uo pipefail
# shellcheck source=tests/windows/e2e.sh
. "$(dirname "$0")/e2e.sh"
maker_dll=$4
objdump=$5

# The library as it is linked: seven exports, no other library than the
# system's.
app=$work/app
mkdir -p "$app"
cp "$exe" "$app/"
cp "$maker_dll" "$app/DRQ3380.DLL"
if ! "$(dirname "$0")/check_exports.sh" "$objdump" "$app" DRQ3380; then fail "the maker's library's exports"; fi
imports=$("$objdump" -p "$app/DRQ3380.DLL" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
case $imports in
  *rq*) fail "the maker's library imports from the program: $imports" ;;
  *) echo "ok: the maker's library imports $imports" ;;
esac

start_sim 100 "$sim" --udp 127.0.0.1:0 --modules 1,2 --dir "$work"
ctl() { expect "$1" "$2" "$app/$(basename "$exe")" "${@:3}"; }
lan=(-i lan --ip 127.0.0.1 --udp-port "$port")
ctl 0 "module 1: RQ-604   v.1.03" "${lan[@]}" identify
ctl 0 "module 2: RQ-604   v.1.03" "${lan[@]}" -a 2 identify
# A verified write (every byte read back through the library) and the read.
ctl 0 "" "${lan[@]}" -a 2 config set aout0.range=4-20mA aout0.init=4000
ctl 0 "4000" "${lan[@]}" -a 2 config show
# Nobody at address 9: the library's time-out code, said in the run's
# language (rq604ctl.exe is English; the windows show the library's own text).
ctl 1 "The module did not answer (time-out) – 127.0.0.1" "${lan[@]}" -a 9 identify

finish
