#!/usr/bin/env bash
# A real window shows the very picture the headless kit draws: the frame of
# every drawing operation, drawn headless and in a window on a private Xvfb
# server, compared pixel for pixel with the window's screenshot. Xvfb has no
# GPU, so the window must also have chosen the software renderer over
# OpenGL drawn by the processor.
# Usage: picture_test.sh FRAME_SHOT   (exit 77: skipped, no Xvfb)
set -u
shot=$1

# shellcheck source=../../xvfb_support.sh
source "$(dirname "$0")/../../xvfb_support.sh"
stop_at_exit="shot_pid"
failure_logs="out err"
window_test_start xdotool import compare

"$shot" "$work/headless.png" || fail "the headless frame was not drawn"

start_xvfb
"$shot" "$work/window.png" --window >"$work/out" 2>"$work/err" &
shot_pid=$!
shown() { grep -qx shown "$work/out"; }
retry 60 shown || fail "the window never showed its frame"
grep -qx "renderer software" "$work/out" || fail "the window did not choose the software renderer"

find_window() { window=$(xdotool search --name "^kit frame shot $shot_pid\$" 2>/dev/null | head -n1); [[ -n $window ]]; }
retry 10 find_window || fail "no window named 'kit frame shot $shot_pid'"
import -window "$window" "$work/screen.png" 2>/dev/null || fail "cannot take the window's screenshot"

differing() { compare -metric AE "$1" "$2" null: 2>&1; }
[[ $(differing "$work/headless.png" "$work/window.png") == 0 ]] ||
  fail "the window's back buffer differs from the headless picture in $(differing "$work/headless.png" "$work/window.png") pixels"
[[ $(differing "$work/headless.png" "$work/screen.png") == 0 ]] ||
  fail "the window shows $(differing "$work/headless.png" "$work/screen.png") pixels other than the headless picture"
echo "PASS"
