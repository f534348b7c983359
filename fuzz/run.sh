#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build folder (cmake --preset fuzz).
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# SECONDS per target; 0 only replays the seeds and the kept regression
# inputs. Without targets, all of them, one after another. New corpus
# entries go to BUILD_DIR/fuzz-corpus/<target>, findings to
# BUILD_DIR/fuzz-artifacts/<target>/, the output to BUILD_DIR/fuzz-logs/.
# The exit code is non-zero when any target found something.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?build folder}
seconds=${2:?seconds per target}
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(settings ini_text tarnet modbus transaction parse_decimal output_value calibration)
fi

status=0
for t in "${targets[@]}"; do
  exe=$build/bin/fuzz_$t
  if [ ! -x "$exe" ]; then
    echo "fuzz/run.sh: $exe missing" >&2
    status=1
    continue
  fi
  work=$build/fuzz-corpus/$t
  artifacts=$build/fuzz-artifacts/$t
  log=$build/fuzz-logs/$t.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  dirs=("$here/corpus/$t")
  [ -d "$here/regressions/$t" ] && dirs+=("$here/regressions/$t")
  if [ "$seconds" -eq 0 ]; then
    # Replay only: every seed and regression input once.
    "$exe" -runs=0 "${dirs[@]}" >"$log" 2>&1 &
  else
    "$exe" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$work" "${dirs[@]}" >"$log" 2>&1 &
  fi
  pid=$!
  wait $pid
  rc=$?
  # The settings target's work folder, when libFuzzer ended without exit handlers.
  rm -rf "/dev/shm/rq604-fuzz-settings-$pid" "${TMPDIR:-/tmp}/rq604-fuzz-settings-$pid"
  summary=$(grep -E "^#[0-9]+.*(DONE|cov:)" "$log" | tail -1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ $rc -eq 0 ]; then
    echo "fuzz $t: ok ${execs:+execs=$execs }$summary"
  else
    echo "fuzz $t: FOUND something (exit $rc), see $log and $artifacts" >&2
    tail -30 "$log" >&2
    status=1
  fi
done
exit $status
