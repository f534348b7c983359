# shellcheck shell=bash
# Sourced by the scripts that show Windows programs under wine on a virtual X
# display (tools/windows-gui.sh, tools/windows-package.sh --picture,
# tests/windows/installer_e2e.sh). There is no window manager: run the
# program on a wine desktop (wine explorer /desktop=NAME,WxH PROGRAM), and
# wine draws the frames and title bars as Windows does.

# xvfb_start WxH: Xvfb on the first free display from :90, one screen of that
# size, no TCP; exports DISPLAY, sets xvfb_pid (the caller ends it) and
# returns when the display answers.
xvfb_start() {
  local display
  for display in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
  done
  Xvfb ":$display" -screen 0 "${1}x24" -nolisten tcp >/dev/null 2>&1 &
  # shellcheck disable=SC2034 # the caller's
  xvfb_pid=$!
  export DISPLAY=:$display
  for _ in $(seq 50); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "${script_name:-xvfb.sh}: Xvfb did not start on $DISPLAY" >&2
  return 1
}

# wait_window TEXT PID LOG: until a window whose title holds TEXT is there
# (wine makes an X window for each of its windows, also on its desktop);
# fails, showing LOG, when the process PID ends first or after 30 s.
wait_window() {
  for _ in $(seq 300); do
    xdotool search --name "$1" >/dev/null 2>&1 && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  echo "${script_name:-xvfb.sh}: no window \"$1\" came up under wine:" >&2
  cat "$3" >&2
  return 1
}
