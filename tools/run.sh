#!/usr/bin/env bash
# Sets up the machine, builds, and starts the program against a simulated
# RQ-604 behind the LAN converter (UDP on 127.0.0.1).
#
# With the driver libraries beside it (a portable folder) the program keeps
# its settings file there too, so it runs from a demo folder of its own, build/demo/ (or
# $RQ_BUILD_DIR/demo): a copy of W_rq604, links to the driver libraries and a
# W_rq604.ini that selects the LAN converter at 127.0.0.1 and the simulator's
# port. That settings file is written anew on every start, because the
# simulator takes a free port each time; a settings file kept beside the
# program in build/bin is never touched. The simulator ends with the program.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

tools/setup.sh

build=${RQ_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build" --target W_rq604 rq604-sim rqdrivers

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: built, but there is no display to show the program on (DISPLAY is not set)." >&2
  echo "run.sh: run it from a graphical session, or e.g. under xvfb-run." >&2
  exit 1
fi

bin=$(cd "$build/bin" && pwd)
demo=$(cd "$build" && pwd)/demo
mkdir -p "$demo"
# A copy, not a link: the program looks beside the resolved executable.
cp -f "$bin/W_rq604" "$demo/W_rq604"
for lib in "$bin"/*.DLL; do
  ln -sfn "$lib" "$demo/$(basename "$lib")"
done

# The simulator on an ephemeral loopback port; its READY line names the port.
sim_out=$(mktemp "${TMPDIR:-/tmp}/rq604-sim.XXXXXX")
"$bin/rq604-sim" --udp 127.0.0.1:0 --dir "$demo" >"$sim_out" 2>&1 &
sim_pid=$!
stop_sim() {
  if kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -f "$sim_out"
}
trap stop_sim EXIT

port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^READY.*udp=\([0-9]*\).*/\1/p' "$sim_out")
  [ -n "$port" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run.sh: the simulator did not start:" >&2
  cat "$sim_out" >&2
  exit 1
fi
echo "run.sh: simulated RQ-604 at address 1 on UDP 127.0.0.1:$port"

# Settings file in code page 1250 with CRLF lines: [Připojení] Rozhraní=RQ-3380 ...
printf '[P\370ipojen\355]\r\nRozhran\355=RQ-3380\r\nAdresa=1\r\nRychlost=9600\r\n\r\n[RQ-3380]\r\nIP adresa=127.0.0.1\r\nUDP port=%s\r\nUDP timeout=1000\r\n' \
  "$port" >"$demo/W_rq604.ini"

status=0
"$demo/W_rq604" || status=$?
exit "$status"
