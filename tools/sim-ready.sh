# Sourced by the scripts that start the simulator in the background with its
# output in a file (tools/windows-gui.sh, tests/windows/*_e2e.sh).
# sim_ready FILE [TRIES]: waits (0.1 s a try, 100 tries unless told) for the
# READY line the simulator writes when it listens, and sets port to the UDP
# port it names (empty when no such line came or it serves no UDP).
sim_ready() {
  local file=$1 tries=${2:-100}
  for _ in $(seq "$tries"); do
    grep -q '^READY' "$file" && break
    sleep 0.1
  done
  port=$(sed -n 's/^READY.*udp=\([0-9]*\).*/\1/p' "$file")
}
