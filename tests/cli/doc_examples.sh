#!/usr/bin/env bash
# Every rq604ctl example of README.md and docs/cli.md, run as written against
# the simulator. The examples are the indented lines that start with
# "rq604ctl " (or "$ rq604ctl "); a trailing "# ..." is a comment, and one
# that says "refused" expects exit code 2, every other example 0.
#
# The examples run from a portable copy of rq604ctl and the driver libraries
# with a settings file beside it (COM3, Tarnet-2, 115200 Bd, module 1), in
# order, one file after the other, against one simulator per example: modules
# 1-20 on the COM3 link beside the copy (Modbus RTU when the example says
# -i modbus) and on UDP on 127.0.0.1, their memory kept in one state file, so
# what one example saves the next one loads. Loopback stands in for the
# addresses the examples show: every IPv4 address other than 127.x becomes
# 127.0.0.1, UDP port 5000 the simulator's port, and a bench meter
# (scpi-tcp:HOST[:PORT]) the simulator's meter, wired to the module's output
# the example names.
#
# What an example needs from the technician comes from here: meter readings on
# standard input for calibrate (the two calibration codes) and verify (the
# default points), and Ctrl+C after a moment for a watch without --count.
# Examples that need hardware this machine does not have are listed in
# "needs_hardware" with the reason; they are reported and not run.
#
# The examples name addresses of a plant network; the whole run goes into a
# network namespace of its own with only loopback up (where the system lets
# it), so none of them can ever reach another machine.
#
# Usage: doc_examples.sh BIN_DIR SOURCE_DIR
set -euo pipefail

if [ -z "${RQ_EXAMPLES_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env RQ_EXAMPLES_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/rq604-examples.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

portable=$tmp/portable
work=$tmp/work
mkdir -p "$portable" "$work" "$tmp/home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
cp "$bin/rq604ctl" "$portable/"
while read -r driver; do
  cp "$bin/$driver.DLL" "$portable/"
done <"$bin/../driver-names.txt"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/runtime
export PATH=$portable:$PATH

# The reference meters the examples measure with are in the registry, as on
# the technician's machine, calibrated today and due in a year: the bench
# meter (the simulator's, as its *IDN? names it) and the handheld meter whose
# readings are typed (--meter-name FLUKE-1).
today=$(date -u +%F) due=$(date -u -d '+1 year' +%F)
rq604ctl meters add --name DMM-1 --make RQ-SIM --model DMM-604 --serial SIM00604 --certificate K-2026-001 \
  --calibrated "$today" --due "$due" --uncertainty 0.002 >/dev/null
rq604ctl meters add --name FLUKE-1 --make Fluke --model 789 --serial 95010042 --certificate K-2026-117 \
  --calibrated "$today" --due "$due" --uncertainty 0.004 >/dev/null

# Examples that need another bus than modules 1-20: the modules, by example.
# Such a bus keeps its memory in a state file of its own.
declare -A bus_of=(
  ["rq604ctl bus restore cabinet3.rqb --from 5 --to 1 --wait-power-cycle"]="1"
)

# Examples that cannot run here, with the reason.
declare -A needs_hardware=(
  ["rq604ctl ports map 3 ttyUSB0"]="needs the USB-RS485 adapter ttyUSB0 it names"
  ["rq604ctl ports unmap 3"]="removes the link the previous example makes"
)

stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
  fi
}

# start_sim PROTOCOL METER_OUTPUT [MODULES]: one simulator for the next
# example, with a bench meter on that output of the first module and a
# control file (power cycles); sets $port and $meter.
port=0
meter=
start_sim() {
  stop_sim
  local ready=$tmp/ready
  : >"$ready"
  local modules=${3:-$(seq -s, 1 20)} state=$tmp/state.ini
  [ -z "${3:-}" ] || state=$tmp/state-$3.ini
  : >"$tmp/control"
  rq_sim=("$bin/rq604-sim" --dir "$portable" --com "3:$1" --udp "127.0.0.1:$port"
    --modules "$modules" --speed 115200 --state "$state" --control "$tmp/control"
    --meter tcp:127.0.0.1:0 --meter-wire "${modules%%,*}:$2")
  "${rq_sim[@]}" >"$ready" &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q '^READY' "$ready" && break
    sleep 0.05
  done
  grep -q '^READY' "$ready" || { echo "FAIL: the simulator did not start" >&2; exit 1; }
  port=$(grep -o 'udp=[0-9]*' "$ready" | cut -d= -f2)
  meter=$(grep -o 'meter=[^ ]*' "$ready" | cut -d= -f2-)
}

printf '[Připojení]\r\nRozhraní=COMx\r\nAdresa=1\r\nRychlost=115200\r\n\r\n[COMx]\r\nČíslo portu=3\r\n' |
  iconv -f UTF-8 -t CP1250 >"$portable/W_rq604.ini"

# run_part COMMAND: one rq604ctl command of an example, with what it needs
# from the technician; prints its exit code.
run_part() {
  local command=$1 input=
  case $command in
  *" calibrate "*) input=$'1.25\n15\n' ;;
  *" verify "*) input=$'4\n12\n20\n' ;;
  esac
  if [[ $command == *"--wait-power-cycle"* ]]; then
    # The technician switches the module off and on, then presses Enter.
    local rc=0
    { sleep 1; echo "power-cycle all" >>"$tmp/control"; sleep 1; echo; } |
      (cd "$work" && bash -c "$command") || rc=$?
    printf '\n%s' "$rc"
    return
  fi
  if [[ $command == *"status --watch"* && $command != *"--count"* ]]; then
    (cd "$work" && exec bash -c "exec $command") </dev/null &
    local pid=$!
    sleep 1
    kill -INT "$pid"
    local rc=0
    wait "$pid" || rc=$?
    printf '\n%s' "$rc"
    return
  fi
  local rc=0
  (cd "$work" && bash -c "$command") <<<"$input" || rc=$?
  printf '\n%s' "$rc"
}

failures=0
count=0
for doc in README.md docs/cli.md; do
  while IFS= read -r line; do
    example=${line#"${line%%[! ]*}"}
    example=${example#"\$ "}
    comment=
    if [[ $example == *" # "* ]]; then
      comment=${example#*" # "}
      example=${example%%" # "*}
    fi
    example=${example%"${example##*[! ]}"}
    [[ $example == *"["* ]] && continue # the synopsis
    if [ -n "${needs_hardware[$example]:-}" ]; then
      echo "--- $doc: $example: not run, ${needs_hardware[$example]}"
      continue
    fi
    expected=0
    [[ $comment == refused* ]] && expected=2
    protocol=tarnet
    [[ $example == *"-i modbus"* ]] && protocol=modbus
    output=0
    [[ ${example,,} == *aout1* ]] && output=1
    start_sim "$protocol" "$output" "${bus_of[$example]:-}"
    command=$(sed -E 's/scpi-tcp:[^ ]+/scpi-tcp:METER/g; s/\b([0-9]{1,3}\.){3}[0-9]{1,3}\b/127.0.0.1/g' <<<"$example")
    command=${command//scpi-tcp:METER/$meter}
    command=${command//--udp-port 5000/--udp-port $port}
    echo "--- $doc: $command"
    started=$SECONDS
    rc=0
    # An example of several commands joined by && runs them in turn.
    rest=$command
    while :; do
      part=${rest%%" && "*}
      output=$(run_part "$part" 2>&1)
      rc=${output##*$'\n'}
      printf '%s\n' "${output%$'\n'*}" | sed 's/^/    /'
      [ "$rc" = 0 ] || break
      [[ $rest == *" && "* ]] || break
      rest=${rest#*" && "}
    done
    count=$((count + 1))
    echo "    (exit $rc, $((SECONDS - started)) s)"
    if [ "$rc" != "$expected" ]; then
      echo "FAIL: $doc: $example: exit $rc, expected $expected" >&2
      failures=$((failures + 1))
    fi
  done < <(grep -E '^ +(\$ )?rq604ctl ' "$src/$doc")
done
stop_sim
echo "$count example(s) run, $failures failed"
[ "$failures" = 0 ]
