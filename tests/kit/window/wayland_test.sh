#!/usr/bin/env bash
# The kit as a native Wayland client: weston, with its X11 backend nested in a
# private Xvfb server (which gives it a seat), and xdotool typing into
# weston's window. The start-up question is shown and answered No, the
# window opens with the app id of the program's identity, and frames run.
# Usage: wayland_test.sh PROBE   (exit 77: skipped, no Xvfb or no weston)
set -u
probe=$1

# shellcheck source=../../xvfb_support.sh
source "$(dirname "$0")/../../xvfb_support.sh"
stop_at_exit="probe_pid weston_pid"
failure_logs="out err weston.log"
if ! command -v weston >/dev/null; then
  echo "weston is not installed: skipped"
  exit 77
fi
window_test_start xdotool xwininfo

start_xvfb 1024x768
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
socket=kit-test-$$
weston --backend=x11-backend.so --use-pixman --width=1000 --height=720 --idle-time=0 \
  --socket="$socket" >"$work/weston.log" 2>&1 &
weston_pid=$!
retry 15 test -S "$XDG_RUNTIME_DIR/$socket" || fail "weston did not start"
find_weston() {
  weston_window=$(xwininfo -root -tree 2>/dev/null | awk '/"Weston Compositor/ { print $1; exit }')
  [[ -n $weston_window ]]
}
retry 15 find_weston || fail "weston shows no window"

probe_said() { grep -qx -- "$1" "$work/out"; }
expect_line() { retry 15 probe_said "$1" || fail "the probe never said '$1'"; }

# The protocol log shows the app id the window asks for.
WAYLAND_DISPLAY=$socket SDL_VIDEODRIVER=wayland WAYLAND_DEBUG=client \
  "$probe" "wayland test $$" >"$work/out" 2>"$work/err" &
probe_pid=$!
expect_line "box 1"
# Weston's X window has the keyboard; a key sent before the box takes the
# keyboard focus is lost, so N is sent until the box answers.
answered() { probe_said "answer 1 7"; }
for attempt in 1 2 3 4 5; do
  xdotool windowfocus --sync "$weston_window" 2>/dev/null
  xdotool key n
  retry 3 answered && break
done
answered || fail "the box did not take N: $(grep -v '^\[' "$work/err" | tail -5)"
expect_line ready
expect_line "driver wayland renderer software"
expect_line "frame 30"
grep -q 'set_app_id("org.example.KitProbe")' "$work/err" || fail "the window's app id is not the program's"
echo "PASS"
