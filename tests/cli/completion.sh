#!/usr/bin/env bash
# The bash completion of rq604ctl (packaging/rq604ctl.bash-completion) against
# the rq604ctl built beside this test: what a TAB offers after a line, as
# readline shows it, and the one list the completion keeps itself (the line
# speeds) against the speeds rq604ctl accepts.
#   completion.sh BIN_DIR SOURCE_DIR
set -uo pipefail
bin=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
ctl=$bin/rq604ctl
# shellcheck source=packaging/rq604ctl.bash-completion
. "$src/packaging/rq604ctl.bash-completion"
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/cabinet3.rqb" "$work/cabinet4.rqb" "$work/notes.txt"
cd "$work" || exit 1

failed=0
# offers LINE EXPECTED...: TAB at the end of "rq604ctl LINE" offers exactly
# EXPECTED (in any order).
offers() {
  local line="$ctl $1" got want
  shift
  COMP_LINE=$line COMP_POINT=${#line}
  _rq604ctl
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  if [ "$got" != "$want" ]; then
    echo "FAIL: rq604ctl ${line#"$ctl "}<TAB>: offered [$got], expected [$want]"
    failed=1
  fi
}
# includes LINE WORD...: the offer contains each WORD.
includes() {
  local line="$ctl $1" w
  shift
  COMP_LINE=$line COMP_POINT=${#line}
  _rq604ctl
  for w in "$@"; do
    if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$w"; then
      echo "FAIL: rq604ctl ${line#"$ctl "}<TAB>: [${COMPREPLY[*]}] lacks $w"
      failed=1
    fi
  done
}

includes '' identify config output status calibrate verify check commission report records ports scan bus
offers 'con' config
offers 'config ' show set save load
offers 'bus ' backup restore template
offers 'status ' clear
offers 'ports ' map unmap
# Options of the command and of the tool, wherever they stand.
offers 'check --me' --meter --meter-description --meter-due --meter-name
offers 'identify --js' --json
offers 'config load cabinet3.rqb --dr' --dry-run
includes 'bus restore --' --from --to --wait-power-cycle --calibration --interface --speed
includes 'bus template --' --from --force
# Values of options, read from the help.
offers '-i ' com isa pci usb lan modbus euart
offers '--interface m' modbus
offers '--parity ' even odd none
offers 'config load cabinet3.rqb --bus ' keep speed all
offers 'check AOUT0 --meter ' typed scpi-tcp: scpi-serial:
offers 'check AOUT0 --meter scpi-t' scpi-tcp:
offers 'check AOUT0 --leave ' init
# The value after an option is not taken for a command or a positional.
offers '-i lan --ip 127.0.0.1 check ' 0 1 AOUT0 AOUT1 all
offers 'calibrate A' AOUT0 AOUT1
# Speeds, one or a list.
offers '--speed 1' 1200 19200 115200
offers 'scan --speeds 9600,5' 9600,57600
includes 'scan --speeds ' all 600 115200
# config set: the keys, then the choices of a key (after the "=", which
# readline keeps).
offers 'config set aout0.r' aout0.range=
offers 'config set aout0.range=' 0-20mA 4-20mA
offers 'config set aout0.range=4-20mA aout1.format=R' Real
includes 'config set ' address= speed= aout0.init= aout1.calibration=
# Files.
offers 'bus restore c' cabinet3.rqb cabinet4.rqb
offers 'config save --json n' notes.txt
offers 'check AOUT0 --records-folder ' 

# The completion's speeds are exactly those rq604ctl accepts: it names them
# when it refuses one (and sends nothing).
refusal=$("$ctl" -i lan --ip 127.0.0.1 --speed 1 identify 2>&1)
accepted=$(sed -n 's/.*one of \([0-9, ]*[0-9]\).*/\1/p' <<<"$refusal" | tr -d ' ' | tr ',' ' ')
if [ -z "$accepted" ] || [ "$accepted" != "$_rq604ctl_speeds" ]; then
  echo "FAIL: the completion's speeds [$_rq604ctl_speeds], rq604ctl accepts [$accepted] ($refusal)"
  failed=1
fi
exit $failed
