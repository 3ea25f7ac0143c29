#!/usr/bin/env bash
# The kit in a real X11 window, on a private Xvfb server: the window's caption
# and client size, keys sent with xdotool, the close request, answering
# Yes/No message boxes from the keyboard, many boxes in a row, signals while
# a box waits, and no display to show a box on.
# Usage: window_test.sh PROBE CLOSE_REQUEST   (exit 77: skipped, no Xvfb)
set -u
probe=$1
close_request=$2

# shellcheck source=../../xvfb_support.sh
source "$(dirname "$0")/../../xvfb_support.sh"
stop_at_exit="probe_pid second_pid"
failure_logs="out err"
window_test_start xdotool xwininfo xprop

# Every X client here may find its connection refused now and then (the
# server's listen queue); those calls are tried again.
x() { retry 5 "$@"; }
x_output() {
  local attempt output
  for attempt in $(seq 1 50); do
    output=$("$@" 2>/dev/null) && { printf '%s\n' "$output"; return 0; }
    sleep 0.05
  done
  return 1
}

probe_said() { grep -qx -- "$1" "$work/out"; }
expect_line() { retry 10 probe_said "$1" || fail "the probe never said '$1'"; }

start_xvfb

title="kit window test $$"
# Return chooses Yes, Escape chooses No. KEYS are one or more xdotool key
# names, sent in turn.
find_box() {
  window=$(x_output xwininfo -root -tree | awk '/"モード選択"/ { print $1; exit }')
  [[ -n $window ]]
}
answer_box() {
  local number=$1 keys=$2 expected=$3
  expect_line "box $number"
  # xwininfo, because xdotool cannot read the UTF-8 caption of the box.
  retry 10 find_box || fail "message box $number did not appear"
  x xdotool windowfocus --sync "$window" || fail "cannot focus message box $number"
  # shellcheck disable=SC2086  # one key name per word
  x xdotool key $keys || fail "cannot send $keys"
  expect_line "answer $number $expected"
}

"$probe" "$title" >"$work/out" 2>"$work/err" &
probe_pid=$!
# The question comes before the window exists; Return chooses Yes.
answer_box 1 Return 6
expect_line ready

find_window() { window=$(xdotool search --name "^$1\$" 2>/dev/null | head -n1); [[ -n $window ]]; }
retry 10 find_window "$title" || fail "no window named '$title': $(x_output xwininfo -root -tree)"
caption=$(x_output xdotool getwindowname "$window")
[[ $caption == "$title" ]] || fail "caption is '$caption'"
geometry=$(x_output xwininfo -id "$window")
grep -q "Width: 640$" <<<"$geometry" && grep -q "Height: 480$" <<<"$geometry" ||
  fail "client area is not 640x480: $geometry"

icon=$(x_output xprop -id "$window" _NET_WM_ICON | head -c 200)
grep -q "32 x 32" <<<"$icon" || fail "the window has no 32x32 icon: $icon"

# Without the focus the program stands still; with it, it goes on.
last_frame() { grep '^frame ' "$work/out" | tail -n1 | cut -d' ' -f2; }
frames_stopped() {
  local before; before=$(last_frame)
  sleep 0.3
  [[ $(last_frame) == "$before" ]]
}
frames_beyond() { (( $(last_frame) > $1 )); }
root=$(x_output xwininfo -root | awk '/Window id:/ { print $4 }')
x xdotool windowfocus --sync "$window" || fail "cannot focus the window"
retry 5 frames_beyond 0 || fail "the probe draws no frames"
x xdotool windowfocus --sync "$root" || fail "cannot take the focus away"
retry 5 frames_stopped || fail "frames go on without the focus"
paused_at=$(last_frame)
x xdotool windowfocus --sync "$window" || fail "cannot give the focus back"
retry 5 frames_beyond "$paused_at" || fail "frames did not resume with the focus"

# Each key is held until the probe has seen it, then let go. A key must
# never read as its twin (keypad Enter as Return, right Shift as left).
check_key() {
  local keysym=$1 code=$2 twin=${3:-}
  x xdotool keydown "$keysym" || fail "cannot press $keysym"
  expect_line "down $code"
  x xdotool keyup "$keysym" || fail "cannot release $keysym"
  expect_line "up $code"
  if [[ -n $twin ]] && probe_said "down $twin"; then fail "$keysym read as key $twin"; fi
}
check_key KP_Enter 156 28
# Right Shift by its X keycode: named, xdotool would hold left Shift with it.
check_key 62 54 42
check_key space 57
check_key Return 28
check_key Shift_L 42
check_key Left 203

# A second copy with the same title asks its question and is refused. It asks
# the running copy to the front, but without a window manager to give it the
# keyboard the paused copy stays paused (instance_test.sh raises it under one).
main_window=$window
x xdotool windowfocus --sync "$root" || fail "cannot take the focus away"
"$probe" "$title" >"$work/second" 2>&1 &
second_pid=$!
second_said() { grep -qx -- "$1" "$work/second"; }
retry 10 second_said "box 1" || fail "the second copy asked nothing"
retry 10 find_box || fail "the second copy's box did not appear"  # sets $window
x xdotool windowfocus --sync "$window" || fail "cannot focus the second copy's box"
x xdotool key Escape || fail "cannot answer the second copy"
retry 10 second_said init-failed || fail "the second copy started: $(cat "$work/second")"
wait "$second_pid"
second_status=$?
second_pid=""
[[ $second_status -eq 1 ]] || fail "the second copy ended with $second_status, not 1"
window=$main_window
[[ $(x_output xdotool getwindowfocus) == "$window" ]] && fail "the raise took the keyboard"
retry 5 frames_stopped || fail "the raise ended the pause"
probe_said "closed" && fail "the running copy stopped"

x "$close_request" "$window" || fail "cannot send the close request"
expect_line closed
expect_line still-closed

# After the close request, Escape chooses No.
answer_box 2 Escape 7

retry 10 bash -c "! kill -0 $probe_pid 2>/dev/null" || fail "the probe did not end"
wait "$probe_pid"
status=$?
probe_pid=""
[[ $status -eq 0 ]] || fail "the probe ended with $status"

# Questions one after another, each answered as soon as it shows: the probe
# must end with status 0. Waiting for events the SDL way once sent wake-up
# messages to boxes already gone, and Xlib ended the program with status 1.
"$probe" "$title" boxes 10 >"$work/out" 2>"$work/err" &
probe_pid=$!
for number in $(seq 1 10); do answer_box "$number" Return 6; done
retry 10 bash -c "! kill -0 $probe_pid 2>/dev/null" || fail "the probe did not end after its questions"
wait "$probe_pid"
status=$?
probe_pid=""
[[ $status -eq 0 ]] || fail "the probe ended with $status after its questions"

# A window destroyed by another client, or the connection cut with it
# (xdotool windowkill, as xkill), is a close: status 0 and one line.
for how in destroy windowkill; do
  "$probe" "$title" instance >"$work/out" 2>"$work/err" &
  probe_pid=$!
  expect_line ready
  retry 10 find_window "$title" || fail "no window to $how"
  if [[ $how == destroy ]]; then
    x "$close_request" "$window" destroy || fail "cannot destroy the window"
  else
    x xdotool windowkill "$window" || fail "cannot kill the window"
  fi
  retry 10 bash -c "! kill -0 $probe_pid 2>/dev/null" || fail "the probe did not end after $how"
  wait "$probe_pid"
  status=$?
  probe_pid=""
  [[ $status -eq 0 ]] || fail "the probe ended with $status after $how"
  [[ $(wc -l <"$work/err") -eq 1 ]] || fail "after $how, standard error holds more or less than one line"
done

# Y and N answer, with or without Alt; the arrows and Tab move the focus
# that Return and Space choose.
keys=("y" "n" "alt+y" "alt+n" "Tab Return" "Right Left Return" "Down space" "Tab Tab Return" "shift+Tab Return")
answers=(6 7 6 7 7 6 7 6 7)
"$probe" "$title" boxes ${#keys[@]} >"$work/out" 2>"$work/err" &
probe_pid=$!
for i in "${!keys[@]}"; do answer_box $((i + 1)) "${keys[i]}" "${answers[i]}"; done
wait "$probe_pid"
probe_pid=""

# SIGTERM and SIGINT end a program whose box waits, as they end any other.
for signal in TERM INT; do
  "$probe" "$title" boxes 1 >"$work/out" 2>"$work/err" &
  probe_pid=$!
  expect_line "box 1"
  retry 10 find_box || fail "no box to send SIG$signal to"
  kill -"$signal" "$probe_pid"
  wait "$probe_pid"
  status=$?
  probe_pid=""
  expected=$((128 + $(kill -l "$signal")))
  [[ $status -eq $expected ]] || fail "SIG$signal while the box waits: status $status, not $expected"
  grep -q "^answer 1 " "$work/out" && fail "the box answered after SIG$signal"
done

# Without a display for the box, its text goes to standard error and the
# question is answered No.
DISPLAY= SDL_VIDEODRIVER=x11 "$probe" "$title" boxes 1 >"$work/out" 2>"$work/err" ||
  fail "the probe failed without a display"
expect_line "answer 1 7"
grep -qx "モード選択: フルスクリーンモードで起動しますか? (no box could be shown: answered No)" "$work/err" ||
  fail "standard error without a display: $(cat "$work/err")"
echo "PASS"
