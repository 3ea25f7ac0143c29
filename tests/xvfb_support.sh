# Shared by the real-window tests: sourced after they set $work and fail().

# Runs a command until it succeeds, for up to $1 seconds.
retry() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    (( SECONDS >= deadline )) && return 1
    sleep 0.05
  done
}

# Starts Xvfb on a free display (it writes the number once it accepts
# clients), sets xvfb_pid for the caller's cleanup and exports DISPLAY.
# Usage: start_xvfb [WIDTHxHEIGHT]   (1024x768 unless given)
start_xvfb() {
  local size=${1:-1024x768}
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  retry 15 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
}

# Starts openbox on $DISPLAY, sets wm_pid for the caller's cleanup, and waits
# until it manages the screen (it owns the selection WM_S0).
start_openbox() {
  command -v openbox >/dev/null || fail "openbox is not installed"
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
  retry 15 wm_running || fail "openbox did not start: $(cat "$work/openbox.log")"
}
