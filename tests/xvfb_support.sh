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
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  retry 15 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
}
