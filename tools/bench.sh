#!/usr/bin/env bash
# Builds the benchmarks (Release), runs them and writes their tables to
# docs/benchmarks.md, with the machine and its load at the time.
# Build folder: $RQ_BENCH_BUILD_DIR, default build-release.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

tools/setup.sh

build=${RQ_BENCH_BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target benchmarks

out=docs/benchmarks.md
tmp=$(mktemp "${TMPDIR:-/tmp}/rq604-bench.XXXXXX")
trap 'rm -f "$tmp"' EXIT

# The timing benchmarks run at real-time priority where allowed, so that
# other work on the machine weighs less on them (ours and the peers alike);
# the program's start, memory and CPU are taken as a user would see them.
rt=()
if chrt -f 5 true 2>/dev/null; then rt=(chrt -f 5); fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for b in bench_line bench_software bench_lan bench_scan bench_retry bench_bus bench_commission bench_trace bench_app bench_xstart; do
  [ -x "$build/bin/$b" ] || continue
  echo "bench.sh: $b" >&2
  case $b in
    bench_line|bench_software|bench_lan|bench_scan|bench_retry|bench_bus|bench_commission|bench_trace) "${rt[@]}" "$build/bin/$b" >>"$tmp" ;;
    *) "$build/bin/$b" >>"$tmp" 2>/dev/null ;;
  esac
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

{
  echo "# Benchmarks"
  echo
  echo "Written by \`tools/bench.sh\` (Release build in \`$build\`) on $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD)."
  echo
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'),"
  echo "load average (1, 5, 15 min) $load_before before and $load_after after the run."
  echo "Other work on the machine shares the cores; the load average says how much."
  if [ ${#rt[@]} -gt 0 ]; then
    echo "The line, software and LAN benchmarks ran at real-time priority (\`${rt[*]}\`), the program's ones at normal priority."
  else
    echo "No real-time priority was available: every benchmark ran at normal priority."
  fi
  echo
  cat "$tmp"
} >"$out"
echo "bench.sh: wrote $out" >&2
