#!/usr/bin/env bash
# rq604-sim.exe and rq604ctl.exe under wine: the cards on their named pipes
# \\.\pipe\rq604-<card> (PCI KX-3380 with a verified configuration write,
# ISA KX-380, USB VX-3380, PCI KX-3384E) and the LAN converter over UDP on
# 127.0.0.1; a second simulator on the same card pipe is refused, a COM line
# is refused with its reason, Ctrl+C stops it cleanly. Ends the simulator by
# its process id (e2e.sh). Under wine a folder "/tmp/..." is the Linux one
# (drive Z: of the current folder).
# Usage: sim_e2e.sh WINE RQ604CTL_EXE RQ604_SIM_EXE
set -uo pipefail
# shellcheck source=tests/windows/e2e.sh
. "$(dirname "$0")/e2e.sh"

# The modules' state in a folder with Czech letters: the simulator takes its
# arguments in UTF-8.
state="$work/Stav modulů/moduly.txt"
mkdir -p "$(dirname "$state")"
start_sim 300 "$wine" "$sim" --udp 127.0.0.1:0 --card KX-3380 --card KX-380:2B0 --card VX-3380 \
  --card KX-3384E:1 --modules 1,2 --dir "$work" --state "$state"
echo "simulator: $(tr -d '\r' <"$work/ready")"

expect 0 "module 1: RQ-604   v.1.03" "$exe" -i pci identify
# A verified write over the card pipe and the read that shows it.
expect 0 "" "$exe" -i pci -a 2 config set aout0.range=4-20mA aout0.init=4000
expect 0 "4000" "$exe" -i pci -a 2 config show
if [ -s "$state" ]; then
  echo "ok: the state file under \"Stav modulů\""
else
  fail "no state file at $state:"
  ls -la "$work"
fi
expect 0 "module 2: RQ-604   v.1.03" "$exe" -i isa --isa-base 2B0 -a 2 identify
expect 0 "module 1: RQ-604   v.1.03" "$exe" -i usb identify
expect 0 "module 1: RQ-604   v.1.03" "$exe" -i euart --euart 1 identify
expect 0 "module 1: RQ-604   v.1.03" "$exe" -i lan --ip 127.0.0.1 --udp-port "$port" identify
# The write over the card is the module's: the LAN converter reads it back.
expect 0 "4000" "$exe" -i lan --ip 127.0.0.1 --udp-port "$port" -a 2 config show
# A card the simulator does not serve, and a module that is not there.
expect 1 "Card not found – KX-380-300" "$exe" -i isa --isa-base 300 identify
expect 1 "The module did not answer (time-out) – KX-3380" "$exe" -i pci -a 9 identify
# A second simulator on a served card pipe, and a COM line.
expect 1 "card pipe in use: \\\\.\\pipe\\rq604-KX-3380" "$sim" --card KX-3380 --dir "$work"
expect 1 "cannot make a COM port on Windows" "$sim" --com 5 --dir "$work"

# Ctrl+C (wine passes SIGINT to the console program as CTRL_C_EVENT, sent
# by the process id): the control handler stops the simulator cleanly, with
# exit code 0 (a kill would give 143), and its pipes go with it.
kill -INT "$sim_pid"
wait "$sim_pid" 2>/dev/null
rc=$?
sim_pid=
if [ "$rc" -eq 0 ]; then
  echo "ok: Ctrl+C stopped the simulator"
else
  fail "the simulator ended with $rc after Ctrl+C"
fi
expect 1 "Card not found – KX-3380" "$exe" -i pci identify

finish
