# Sourced by the end-to-end scripts under wine (cli_e2e.sh, sim_e2e.sh) with
# their arguments WINE RQ604CTL_EXE SIMULATOR: a work folder and whatever
# else the script lists in leftovers, removed at the end; the simulator
# started in the background and ended by its process id; the checks and
# their tally. Needs a private WINEPREFIX (tools/windows.sh sets one up).
# shellcheck source=tools/sim-ready.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/sim-ready.sh"
wine=$1
exe=$2
sim=$3
: "${WINEPREFIX:?a private wine prefix is needed: run through tools/windows.sh}"

# The first wine program after the server started starts wine's services,
# which inherit its output and keep it open: they start here, quietly.
"$wine" wineboot </dev/null >/dev/null 2>&1

work=$(mktemp -d)
sim_pid=
leftovers=()
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  for l in "${leftovers[@]}"; do rm -f "$l"; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_sim TRIES COMMAND...: the simulator in the background, waited for
# (TRIES times 0.1 s) until it is ready; sets sim_pid and port. The script
# ends when it does not start.
start_sim() {
  local tries=$1
  shift
  "$@" >"$work/ready" 2>"$work/sim.err" </dev/null &
  sim_pid=$!
  sim_ready "$work/ready" "$tries"
  if [ -z "$port" ]; then
    echo "the simulator did not start:"
    cat "$work/ready" "$work/sim.err"
    exit 1
  fi
}

failures=0
# fail TEXT: a check failed.
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect CODE TEXT PROGRAM ARGS...: PROGRAM ARGS under wine ends with CODE
# and prints TEXT (a fixed string) on stdout or stderr.
expect() {
  local code=$1 text=$2 program=$3
  shift 3
  local out rc
  out=$("$wine" "$program" "$@" 2>&1 </dev/null)
  rc=$?
  if [ "$rc" -ne "$code" ] || ! grep -qF -- "$text" <<<"$out"; then
    fail "$(basename "$program") $* -> exit $rc (expected $code and \"$text\"):"
    echo "$out"
  else
    echo "ok: $(basename "$program") $*"
  fi
}

# finish: the tally; exit status 1 when a check failed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
  fi
}
