# Shared by the real-window tests. A test sources this first, names in
# $stop_at_exit the variables that will hold its processes' pids and in
# $failure_logs its log files (in $work), then calls window_test_start.

# Skips the test (exit 77) without Xvfb and fails it without one of the tools
# named; makes $work. At exit every process still named in $stop_at_exit (a
# variable emptied once its process has been waited for names none) is
# killed, then Xvfb, and $work is removed.
# Usage: window_test_start TOOL...
window_test_start() {
  if ! command -v Xvfb >/dev/null; then
    echo "Xvfb is not installed: skipped"
    exit 77
  fi
  local tool name
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
  done
  for name in ${stop_at_exit:-}; do printf -v "$name" '%s' ""; done
  xvfb_pid=""
  work=$(mktemp -d)
  trap window_test_end EXIT
}

window_test_end() {
  local name
  for name in ${stop_at_exit:-}; do
    [[ -n ${!name:-} ]] && kill -KILL "${!name}" 2>/dev/null
  done
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}

# Ends the test as failed, showing the logs that hold anything.
fail() {
  echo "FAIL: $*"
  local log
  for log in ${failure_logs:-}; do
    [[ -s $work/$log ]] && { echo "--- $log:"; cat "$work/$log"; }
  done
  exit 1
}

# Runs a command until it succeeds, for up to $1 seconds.
retry() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    (( SECONDS >= deadline )) && return 1
    sleep 0.05
  done
}

# The game started as $game_pid has ended.
game_ended() { ! kill -0 "$game_pid" 2>/dev/null; }

# The game's window, named Torvalen, sets $window.
find_window() { window=$(xdotool search --name '^Torvalen$' 2>/dev/null | head -n1); [[ -n $window ]]; }

# The title picture $title_png is in $window (copied to $work/title.png).
title_shown() {
  import -window "$window" "$work/title.png" 2>/dev/null &&
    [[ $(compare -metric AE -fuzz 3% "$title_png" "$work/title.png" null: 2>&1) -lt 100 ]]
}

# Waits for the game's window, then for up to $1 seconds for its title.
await_title() {
  if ! retry 60 find_window; then
    game_ended && { wait "$game_pid"; fail "the game ended with exit code $? before its window showed"; }
    fail "no window named Torvalen"
  fi
  retry "$1" title_shown || fail "the title is not on screen"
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
# until it manages the screen (it owns the selection WM_S0). A busy X server
# now and then refuses a connection, and openbox then ends at once; it is
# started again a few times.
start_openbox() {
  command -v openbox >/dev/null || fail "openbox is not installed"
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
  wm_up_or_ended() { wm_running || ! kill -0 "$wm_pid" 2>/dev/null; }
  local attempt
  for attempt in 1 2 3; do
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    retry 15 wm_up_or_ended
    wm_running && return 0
    kill -0 "$wm_pid" 2>/dev/null && break
    wait "$wm_pid" 2>/dev/null
    sleep 0.2
  done
  fail "openbox did not start: $(cat "$work/openbox.log")"
}

# Message boxes by caption (xwininfo reads the UTF-8 captions).
find_box() {
  box=$(xwininfo -root -tree | awk -v caption="\"$1\"" 'index($0, caption) { print $1; exit }')
  [[ -n $box ]]
}
box_gone() { ! xwininfo -root -tree | grep -qF "\"$1\""; }
# A key sent before the new box reads the keyboard is lost: send it again
# until the box goes away.
answer_box() {
  local caption=$1 key=$2 attempt
  retry 20 find_box "$caption" || fail "no box captioned $caption"
  for attempt in 1 2 3 4 5; do
    # The box may be gone by now (a slow machine takes the previous key
    # late), or shown in a new window: look it up again every time.
    find_box "$caption" || return 0
    retry 5 xdotool windowfocus --sync "$box" 2>/dev/null || continue
    xdotool key "$key"
    retry 2 box_gone "$caption" && return 0
  done
  fail "the box $caption does not go away"
}
