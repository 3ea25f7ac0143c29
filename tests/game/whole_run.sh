#!/usr/bin/env bash
# A whole run of the real game in a window on a private Xvfb server, played
# as a player plays it: the start-up question answered No, Enter on the
# title, then no key at all, so the still ship is hit until its lives are
# gone (about 20 s; a run the rocks miss ends at TimeUp, after 3:00).
#
# Checked from outside the game:
#   - the run's replay, which the game keeps in the player's folder when the
#     result screen shows, is replayed by this machine's torvalen-sim
#     (--replay): it must end the same way with the same score and length,
#     and its result frame must be the picture the window showed;
#   - unless --no-timing: the frames the window shows across Playing, seen
#     by frame_watch (every drawing the X server reports in the window, set
#     against the X server's clock) from 1 s after the Enter to the result:
#     60 +- 1 a second, no interval between two over 50 ms, and the run's
#     frames in as long as they take at 60 a second, within 3 %.
# Frames too many or too early always fail the check. Frames too few or too
# late fail it on a quiet machine; where the load over the last minute was
# above the number of cores they are reported and not counted, as the game
# then waits for a core. The callers run a failed check once more before
# they give up (window_check, ctest --repeat until-pass:2).
#
# SYSTEM says how the game runs and where it keeps its files:
#   linux    GAME as it is, the player's folder under XDG_DATA_HOME
#   arm64    GAME under qemu-aarch64, the same
#   windows  GAME.exe under wine (WINEPREFIX and WINEPATH from the
#            environment), its folder %APPDATA%\Torvalen; the wine server is
#            started afresh for the display
# GAME_DIR is the folder the game starts in (data.dat); SIM and SIM_DIR are
# this machine's torvalen-sim and its play folder. SHOTS_DIR keeps, for a
# person to look at: title.png, playing.png, result.png (the window),
# result-replayed.png (torvalen-sim's frame), run.replay, frames.txt
# (frame_watch's lines) and summary.txt.
# Usage: whole_run.sh SYSTEM GAME GAME_DIR SIM SIM_DIR FRAME_WATCH SHOTS_DIR [--no-timing]
#        (exit 77: skipped, no Xvfb)
set -u
system=$1
game=$(realpath "$2")
game_dir=$(realpath "$3")
sim=$(realpath "$4")
sim_dir=$(realpath "$5")
watch=$(realpath "$6")
mkdir -p "$7" && shots=$(realpath "$7")
timing=1
[[ ${8:-} == --no-timing ]] && timing=0
here=$(cd "$(dirname "$0")" && pwd)
title_png=$here/../../assets/data/graphics/title.png

# shellcheck source=../xvfb_support.sh
source "$here/../xvfb_support.sh"
stop_at_exit="game_pid watch_pid"
failure_logs="err watch_err"
tools=(xdotool xwininfo import compare python3)
[[ $system == arm64 ]] && tools+=(qemu-aarch64)
[[ $system == windows ]] && tools+=(wine wineserver winepath)
window_test_start "${tools[@]}"

rm -f "$shots"/*.png "$shots"/run.replay "$shots"/frames.txt "$shots"/summary.txt
# Under emulation a frame takes many times as long.
run_seconds=200
[[ $system == arm64 ]] && run_seconds=900

export SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy
# In a sanitizer build: the X11 stack keeps memory to the end (window_test.sh).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

start_xvfb
case $system in
  linux | arm64)
    export XDG_DATA_HOME=$work/data
    kept=$XDG_DATA_HOME/torvalen
    launch=("$game")
    [[ $system == arm64 ]] && launch=(qemu-aarch64 -L / "$game")
    # One copy runs per network namespace: a private one keeps copies
    # started elsewhere on this machine from refusing this one.
    unshare --net true 2>/dev/null && launch=(unshare --net "${launch[@]}")
    no_key=Escape
    ;;
  windows)
    wineserver -k 2>/dev/null
    wineserver -w
    kept=$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')")/Torvalen
    [[ $kept == /* ]] || fail "wine names no APPDATA folder"
    launch=(wine "$game")
    no_key=n
    ;;
  *) fail "no system $system" ;;
esac
# A fresh player: the best score the result screen shows is this run's, as
# in torvalen-sim's first run.
rm -rf "$kept"

(cd "$game_dir" && exec "${launch[@]}") >"$work/out" 2>"$work/err" &
game_pid=$!
box_or_end() { find_box "モード選択" || game_ended; }
retry 120 box_or_end || fail "no box captioned モード選択"
game_ended && { wait "$game_pid"; fail "the game ended with exit code $? before its question"; }
answer_box "モード選択" "$no_key"
title_seconds=20
[[ $system == arm64 ]] && title_seconds=120
await_title $title_seconds
cp "$work/title.png" "$shots/title.png"

"$watch" "$window" "$shots/frames.txt" 2>"$work/watch_err" &
watch_pid=$!
sleep 1
[[ $(wc -l <"$shots/frames.txt") -gt 0 ]] || fail "frame_watch sees nothing drawn in the window"

# A key held long enough for a frame to sample it; sent again while the
# title stays (an emulated frame may take longer than the hold).
press() {
  xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool keydown "$1"
  sleep "$2"
  xdotool keyup "$1"
}
hold=0.15
[[ $system == arm64 ]] && hold=0.6
enter_ns=$(date +%s%N)
press Return $hold
title_gone() { ! title_shown; }
retry 10 title_gone || { press Return $hold; retry 20 title_gone; } || fail "Enter on the title starts no run"
sleep 1
import -window "$window" "$shots/playing.png" 2>/dev/null

kept_run() { [[ -s $kept/last.replay ]]; }
retry $run_seconds kept_run || fail "no run ended within $run_seconds s (no $kept/last.replay)"
end_ns=$(date +%s%N)
# The file is renamed into place whole, once the result screen shows.
sleep 0.5
import -window "$window" "$shots/result.png" 2>/dev/null || fail "no screenshot of the result screen"
cp "$kept/last.replay" "$shots/run.replay"

press Escape $hold
retry 60 game_ended || fail "the game did not end on Escape"
wait "$game_pid"
status=$?
game_pid=""
[[ $status -eq 0 ]] || fail "the game ended with exit code $status"
kill -TERM "$watch_pid" 2>/dev/null
wait "$watch_pid"
watch_pid=""

# The replay on this machine: the same ending, score and length as the
# game recorded (exit status 4 otherwise), and the same result screen.
replayed=$(cd "$sim_dir" && "$sim" --replay "$shots/run.replay" 2>>"$work/err") ||
  fail "torvalen-sim --replay: exit code $? ($replayed)"
read -r score frames ending < <(sed -n 's/^replay score=\([0-9]*\) frames=\([0-9]*\) ending=\([A-Za-z]*\)$/\1 \2 \3/p' <<<"$replayed")
[[ -n ${ending:-} ]] || fail "torvalen-sim printed no replay line: $replayed"
[[ $ending == LivesGone || $ending == TimeUp ]] || fail "the replayed run did not end: $replayed"
last=$((frames + 10))
(cd "$sim_dir" && "$sim" --replay "$shots/run.replay" --frames $last --shot "$last:$shots/result-replayed.png" \
  >/dev/null 2>>"$work/err") || fail "torvalen-sim saved no result frame"
differ=$(compare -metric AE "$shots/result-replayed.png" "$shots/result.png" null: 2>&1)
[[ $differ == 0 ]] || fail "the result screen shown is not the replay's: $differ pixels differ (see $shots)"

# The machine's load over the last minute, the run's, against its cores.
load=$(cut -d' ' -f1 /proc/loadavg)
summary=$(python3 - "$shots/frames.txt" "$enter_ns" "$end_ns" "$frames" "$timing" "$load" "$(nproc)" <<'EOF'
import sys

lines, enter_ns, end_ns, frames, timing = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1"
load, cores = float(sys.argv[6]), int(sys.argv[7])
# More runnable work than cores: the game waits for a core now and then, and
# frames late for that are the machine's, not the game's. Frames too many or
# too early are always the game's.
busy = load > cores
seen = []
for line in open(lines):
    parts = line.split()
    if len(parts) == 2:
        seen.append((int(parts[0]), int(parts[1])))
# Playing, as seen: from 1 s after the Enter to the result screen (the
# replay's file appears with it; 0.3 s spares the moment it is noticed late).
start, stop = enter_ns + 1_000_000_000, end_ns - 300_000_000
# Each present is one drawing of the whole window: one report.
presents = [server for local, server in seen if start <= local <= stop]
run_seconds = (end_ns - enter_ns) / 1e9
shown = sum(1 for local, _ in seen if enter_ns <= local <= end_ns)
ok = True
if len(presents) < 60:
    print("only %d presents seen across Playing" % len(presents))
    ok = False
else:
    span = (presents[-1] - presents[0]) / 1000
    rate = (len(presents) - 1) / span
    longest = max(b - a for a, b in zip(presents, presents[1:]))
    run_rate = frames / run_seconds
    print("Playing: %.2f frames/s over %.1f s (%d presents), longest interval %d ms; "
          "the run: %d frames in %.2f s (%.2f/s), %d presents seen" %
          (rate, span, len(presents), longest, frames, run_seconds, run_rate, shown))
    late = []
    if rate > 61:
        print("the window shows %.2f frames a second across Playing, over 60 + 1" % rate)
        ok = False
    if rate < 59:
        late.append("the window shows %.2f frames a second across Playing, under 60 - 1" % rate)
    if longest > 50:
        late.append("an interval of %d ms between two frames, over 50 ms" % longest)
    if run_seconds < frames / 60 * 0.97:
        print("the run's %d frames took %.2f s, under %.2f s - 3 %%" % (frames, run_seconds, frames / 60))
        ok = False
    if run_seconds > frames / 60 * 1.03:
        late.append("the run's %d frames took %.2f s, over %.2f s + 3 %%" % (frames, run_seconds, frames / 60))
    for problem in late:
        print(problem + (" (not counted: a load of %.2f on %d cores)" % (load, cores) if busy else ""))
    ok = ok and (busy or not late)
sys.exit(0 if ok or not timing else 1)
EOF
) || {
  echo "$summary" >"$shots/summary.txt"
  fail "$summary"
}
echo "$system: $ending with $score points in $frames frames, replayed alike by torvalen-sim; $summary" |
  tee "$shots/summary.txt"
echo "PASS"
