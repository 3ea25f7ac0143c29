#!/usr/bin/env bash
# The Windows game under wine on a virtual display, started from a folder
# without its data: its start-up question is the system's own box (captioned
# モード選択) until No is pressed; then the title shows in a 640 x 480 window
# named Torvalen. A second copy asks its question and ends without a window
# of its own, and brings the first copy's window, minimised, back to the
# front as the active window (under openbox, a window manager that keeps
# the active window); Escape ends the first with exit code 0. The box, the
# title and the raised game are saved as pictures in SHOTS_DIR to be looked at.
# wine's prefix and the libraries' path come from the environment (tools/cross.sh).
# Usage: windows_window_test.sh GAME.exe TITLE_PNG SHOTS_DIR   (exit 77: skipped)
set -u
game=$(realpath "$1")
title_png=$2
shots=$3

# shellcheck source=../xvfb_support.sh
source "$(dirname "$0")/../xvfb_support.sh"
stop_at_exit="game_pid second_pid wm_pid"
failure_logs="err second_err"
window_test_start wine wineserver xdotool xwininfo import compare openbox xprop

export SDL_AUDIODRIVER=dummy
mkdir -p "$shots" "$work/home"

start_xvfb
start_openbox
# A wine server kept on by an earlier program in this prefix keeps that
# program's display (none, for a console program): this game's session
# starts afresh on this one.
wineserver -k 2>/dev/null
wineserver -w
(cd "$work/home" && exec wine "$game") >"$work/out" 2>"$work/err" &
game_pid=$!
box_or_end() { find_box "モード選択" || game_ended; }
if ! retry 60 box_or_end || game_ended; then
  game_ended && { wait "$game_pid"; fail "the game ended with exit code $? before its question"; }
  fail "no box captioned モード選択"
fi
sleep 0.5
import -window root "$shots/question.png"
answer_box "モード選択" n

await_title 20
import -window root "$shots/title.png"
size=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
[[ $size == 640x480 ]] || fail "the window is $size"

# The game minimised: the second copy must bring it back, active.
retry 10 xdotool windowminimize --sync "$window" || fail "cannot minimise the game's window"

# One copy per session: the second asks, then ends without a window.
(cd "$work/home" && exec wine "$game") >"$work/second_out" 2>"$work/second_err" &
second_pid=$!
answer_box "モード選択" n
second_ended() { ! kill -0 "$second_pid" 2>/dev/null; }
retry 30 second_ended || fail "the second copy keeps running"
wait "$second_pid"
status=$?
second_pid=""
[[ $status -ne 0 ]] || fail "the second copy ended with exit code 0"
[[ $(xdotool search --name '^Torvalen$' | wc -l) -eq 1 ]] || fail "a second window named Torvalen"
game_active() { [[ $(xdotool getactivewindow 2>/dev/null) == "$window" ]] && xprop -id "$window" WM_STATE | grep -q "state: Normal"; }
retry 10 game_active || fail "the game's window is not brought to the front: $(xdotool getactivewindow getwindowname 2>&1) is active"
retry 20 title_shown || fail "the raised game does not show its title again"
import -window root "$shots/raised.png"

xdotool windowfocus --sync "$window" 2>/dev/null
xdotool keydown Escape
sleep 0.15
xdotool keyup Escape
retry 20 game_ended || fail "the game did not end on Escape"
wait "$game_pid"
status=$?
game_pid=""
[[ $status -eq 0 ]] || fail "the game ended with exit code $status"
echo "The Windows game asked, showed its title in a window and ended on Escape (pictures in $shots)"
