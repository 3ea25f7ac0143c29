#!/usr/bin/env bash
# torvalen in a real X11 window on a private 1280x1024 Xvfb server, driven
# with xdotool:
#   play:    the question answered No (Escape), the title on screen, Enter
#            starts a run, the play field with ship, rocks and head-up display,
#            Escape ends the program with exit code 0;
#   fullscreen, fullscreen_wm: the same answered Yes (Return), without a
#            window manager and under openbox: the window covers the screen
#            and shows the picture whole at twice its size, centred between
#            black bars;
#   missing: loose data/ without one file and no data.dat: the error box,
#            answered, and exit code 0;
#   replay:  --replay with a run torvalen-sim recorded: the run plays to
#            the frame torvalen-sim shows at its end, Return from the
#            keyboard changes nothing, Escape quits, nothing is written.
# Usage: window_test.sh TORVALEN PLAY_DIR ASSET_DIR CASE   (exit 77: skipped, no Xvfb)
set -u
game=$1
play_dir=$2
asset_dir=$3
case_name=$4

# shellcheck source=../xvfb_support.sh
source "$(dirname "$0")/../xvfb_support.sh"
stop_at_exit="game_pid wm_pid"
failure_logs="err"
window_test_start xdotool xwininfo xprop import compare convert python3

# Test machines have no sound card, and players' machines may have none: the
# game plays silently then. A driver that does not exist stands for no card.
export SDL_AUDIODRIVER=nonexistent

# In a sanitizer build: the X11 stack (D-Bus, X11, the GL driver) keeps memory
# to the end, in allocations that carry no library name to suppress. The
# game's own leaks are checked by the headless tests; here every memory access
# is still checked.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

start_xvfb 1280x1024
[[ $case_name == fullscreen_wm ]] && start_openbox

# A key held long enough for a frame to sample it.
press() {
  xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool keydown "$1"; sleep 0.15; xdotool keyup "$1"
}
wait_for_exit() {
  retry 15 game_ended || fail "the game did not end"
  wait "$game_pid"
  local status=$?
  game_pid=""
  [[ $status -eq 0 ]] || fail "the game ended with exit code $status"
}

# Pixel checks of a screenshot of the 640x480 window: NAME X Y W H TEST MIN
# counts the pixels in the rectangle for which TEST (a Python expression of
# r, g, b) holds, and wants at least MIN of them.
count_pixels() {
  convert "$1" -depth 8 rgb:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
x0, y0, w, h = (int(v) for v in sys.argv[1:5])
test = eval("lambda r, g, b: " + sys.argv[5])
least = int(sys.argv[6])
n = 0
for y in range(y0, y0 + h):
    for x in range(x0, x0 + w):
        i = (y * 640 + x) * 3
        n += test(data[i], data[i + 1], data[i + 2])
print(n)
sys.exit(0 if n >= least else 1)
' "${@:2}"
}
check_pixels() {
  local name=$1; shift
  local shot=$1; shift
  local found
  found=$(count_pixels "$shot" "$@") || { problem="$name: only $found pixels in $*"; return 1; }
}

# The play field, its head-up display, the ship and the rocks in one screenshot.
# The ship stands still at (224, 400) unless a rock hit it: then it explodes
# or blinks for a while, so the screenshot is taken again until it shows.
play_frame_shown() {
  picture_shot "$work/play.png" || { problem="no screenshot"; return 1; }
  check_pixels "progress line" "$work/play.png" 16 0 1 200 "r > 200 and g > 200 and b < 90" 150 &&
  check_pixels "remaining time" "$work/play.png" 450 180 190 45 "r > 200 and g < 60 and b < 60" 80 &&
  check_pixels "time score" "$work/play.png" 540 64 90 18 "r > 200 and g > 200 and b > 200" 20 &&
  check_pixels "lives icons" "$work/play.png" 540 120 96 32 "g > 150 and b > 150 and r < 120" 20 &&
  check_pixels "ship" "$work/play.png" 208 384 32 32 "g > 110 and b > 110 and r < 100" 20 &&
  check_pixels "rocks" "$work/play.png" 32 0 384 300 \
    "70 < r < 200 and abs(r - g) < 30 and r - 40 < b < r" 300
}

# One copy of the game runs per machine (per network namespace: the name it
# claims is an abstract socket). A private namespace, where the system allows
# one, keeps games started elsewhere on this machine from refusing this one.
run_game() {
  if unshare --net true 2>/dev/null; then
    unshare --net "$game" "$@" >"$work/out" 2>"$work/err" &
  else
    "$game" "$@" >"$work/out" 2>"$work/err" &
  fi
  game_pid=$!
}

# The game's 640x480 picture as a screenshot of that size: the window itself,
# or in full screen the 2x picture cut from the screen and halved.
picture_shot() {
  if [[ $fullscreen == 1 ]]; then
    import -window root "$work/screen.png" 2>/dev/null &&
      convert "$work/screen.png" -crop 1280x960+0+32 +repage -sample 50% "$1"
  else
    import -window "$window" "$1" 2>/dev/null
  fi
}

# Full screen: the window covers the screen, and outside the picture (the
# bars above and below it) everything is black.
check_full_screen() {
  local geometry="" attempt
  # The renderer may replace the window it was first shown in: look it up again.
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    geometry=$(xwininfo -id "$window" 2>&1) && break
    sleep 0.1
    find_window
  done
  grep -q "Absolute upper-left X:  0$" <<<"$geometry" && grep -q "Absolute upper-left Y:  0$" <<<"$geometry" &&
    grep -q "Width: 1280$" <<<"$geometry" && grep -q "Height: 1024$" <<<"$geometry" ||
    fail "the window does not cover the screen: $geometry"
  convert "$work/screen.png" -crop 1280x32+0+0 +repage "$work/top.png"
  convert "$work/screen.png" -crop 1280x32+0+992 +repage "$work/bottom.png"
  for bar in top bottom; do
    [[ $(convert "$work/$bar.png" -format '%[fx:maxima.r+maxima.g+maxima.b]' info:) == 0 ]] ||
      fail "the $bar bar is not black"
  done
}

# The game's own window, shown (not one that came and went before it).
find_shown_window() {
  local found
  for found in $(xdotool search --name '^Torvalen$' 2>/dev/null); do
    xwininfo -id "$found" 2>/dev/null | grep -q "Map State: IsViewable" && { window=$found; return 0; }
  done
  return 1
}
# A window just mapped may still refuse the focus (BadMatch): asked again.
focus_window() { xdotool windowfocus --sync "$window" 2>/dev/null; }

play_case() {
  fullscreen=$1
  cd "$play_dir" || fail "no play folder"
  [[ -f data.dat ]] || fail "no data.dat in $play_dir"
  run_game
  if [[ $fullscreen == 1 ]]; then
    answer_box "モード選択" Return    # Yes: full screen
  else
    answer_box "モード選択" Escape    # No: windowed
  fi
  retry 15 find_shown_window || fail "no window named Torvalen"
  retry 15 focus_window || fail "cannot focus the game window"

  # The title picture, as drawn (opaque, at the corner).
  title_shown() {
    picture_shot "$work/title.png" &&
      [[ $(compare -metric AE -fuzz 3% "$asset_dir/graphics/title.png" "$work/title.png" null: 2>&1) -lt 100 ]]
  }
  retry 15 title_shown || fail "the title is not on screen"
  [[ $fullscreen == 1 ]] && check_full_screen
  grep -q "^No sound device" "$work/err" || fail "no word of the missing sound device"

  press Return
  # About 70 frames in: the first rocks (frame 30, above the top, at most 4
  # pixels a frame) are in the upper field, and none can reach the ship before
  # frame 120 or so, so the ship still stands unhurt at its start.
  sleep 1.2
  problem=""
  retry 8 play_frame_shown || fail "the play frame is not as expected: $problem"
  # Without a run the field is empty: the title is gone.
  [[ $(compare -metric AE -fuzz 3% "$work/title.png" "$work/play.png" null: 2>&1) -gt 50000 ]] ||
    fail "the play frame looks like the title"
  [[ $fullscreen == 1 ]] && check_full_screen
  if [[ $case_name == fullscreen_wm ]]; then
    xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN || fail "openbox does not hold it full screen"
  fi

  press Escape
  wait_for_exit
}

missing_case() {
  mkdir -p "$work/game"
  cp -r "$asset_dir" "$work/game/data"
  rm "$work/game/data/sounds/bom.wav"
  cd "$work/game" || fail "no game folder"
  run_game
  answer_box "モード選択" Escape
  answer_box "エラー" Return
  wait_for_exit
}

# The game's window shows what torvalen-sim saved in $work/expected.png.
expected_shown() {
  picture_shot "$work/shown.png" &&
    [[ $(compare -metric AE -fuzz 3% "$work/expected.png" "$work/shown.png" null: 2>&1) -lt 100 ]]
}

replay_case() {
  fullscreen=0
  local sim here frames line
  sim=$(cd "$(dirname "$game")" && pwd)/torvalen-sim
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  game=$(cd "$(dirname "$game")" && pwd)/$(basename "$game")
  cd "$play_dir" || fail "no play folder"
  # The first run of the two-runs session: it ends in LivesGone after about
  # 17 seconds of play. The result screen it shows a second after its end.
  "$sim" --seed 20261213 --input "$here/scripts/two_runs.txt" --frames 1100 --record "$work/run.replay" ||
    fail "torvalen-sim recorded no run"
  line=$("$sim" --replay "$work/run.replay") || fail "torvalen-sim does not play its own replay"
  frames=${line#*frames=}
  frames=${frames%% *}
  "$sim" --replay "$work/run.replay" --frames $((frames + 61)) --shot "$((frames + 61)):$work/expected.png" \
    >/dev/null || fail "torvalen-sim saved no frame of the replay's result"

  export XDG_DATA_HOME=$work/kept
  run_game --replay "$work/run.replay"
  answer_box "モード選択" Escape
  retry 15 find_shown_window || fail "no window named Torvalen"
  retry 15 focus_window || fail "cannot focus the game window"
  sleep 2
  press Return   # the replay's keys alone drive the game
  retry 60 expected_shown || fail "the replay's result screen is not the one torvalen-sim shows"
  press Return
  sleep 0.5
  expected_shown || fail "Return left the replay's result screen"
  press Escape
  wait_for_exit
  [[ ! -e $work/kept ]] || fail "a replay shown wrote into the player's folder"
}

case $case_name in
  play) play_case 0 ;;
  replay) replay_case ;;
  fullscreen | fullscreen_wm) play_case 1 ;;
  missing) missing_case ;;
  *) fail "unknown case $case_name" ;;
esac
echo "PASS"
