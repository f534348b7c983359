# Sourced by tools/windows.sh and tools/windows-gui.sh: the Linux simulator
# the Windows programs are run against, and wine in a prefix of the build's
# own with one wineserver for the whole run.

# linux_simulator: builds rq604-sim in the Linux tree ($RQ_BUILD_DIR, default
# build/; configured first when it is not) and sets linux_sim to its path.
# Needs root, launcher and jobs set.
linux_simulator() {
  local dir=${RQ_BUILD_DIR:-build}
  case $dir in /*) ;; *) dir=$root/$dir ;; esac
  if [ ! -f "$dir/build.ninja" ]; then
    "$root/tools/setup.sh"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}"
  fi
  nice -n 10 cmake --build "$dir" --target rq604-sim -- -j"$jobs"
  linux_dir=$dir
  linux_sim=$dir/bin/rq604-sim
}

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

# wine_start PREFIX [ARCH]: wine in that prefix (made when new), no Mono or
# Gecko installers, no debug chatter; one wineserver kept for the run.
# ARCH win64 (the default: wine64) or win32 (the 32-bit loader in a 32-bit
# prefix); it sets wine and wineserver. wine_stop ends that server.
wine_start() {
  export WINEPREFIX=$1
  export WINEARCH=${2:-win64}
  if [ "$WINEARCH" = win32 ]; then
    wine=/usr/lib/wine/wine wineserver=/usr/lib/wine/wineserver32
  else
    wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver64
  fi
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # Persistent until "wineserver -k" (it goes to the background itself), and
  # started before anything else, which would start a short-lived one.
  # A server of this prefix that is already running (left by an interrupted
  # run) makes -p fail; that one serves the run as well.
  "$wineserver" -p </dev/null >/dev/null 2>&1 || true
  # Makes the prefix when it is new and starts wine's own services, which stay
  # with the server; started here, they hold no later program's output open.
  "$wine" wineboot </dev/null >/dev/null 2>&1
}
wine_stop() { [ -z "${WINEPREFIX:-}" ] || "$wineserver" -k 2>/dev/null || true; }
