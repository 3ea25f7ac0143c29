#!/usr/bin/env bash
# One running copy per player, on private Xvfb servers:
#   - a second copy of the same user on the same display is refused (exit 1)
#     and asks the running one to the front; under a window manager that
#     brings back a minimised, paused game, which then goes on;
#   - a socket file left by a copy that was killed keeps nobody out;
#   - copies started while the running one does not answer (stopped) all
#     end at once;
#   - the same user on a second display runs a second copy;
#   - without a runtime folder (abstract socket names), and only as root
#     (another user is needed): another user's copy runs beside ours, a name
#     another user holds keeps ours from nothing, and another user's
#     connections bring nothing to the front.
# Usage: instance_test.sh PROBE   (exit 77: skipped, no Xvfb)
set -u
probe=$1

# shellcheck source=../../xvfb_support.sh
source "$(dirname "$0")/../../xvfb_support.sh"
stop_at_exit="first_pid second_pid other_pid holder_pid wm_pid xvfb2_pid"
failure_logs="first second other holder"
window_test_start xdotool xwininfo python3

title="instance test $$"
said() { grep -qx -- "$2" "$work/$1"; }
expect() { retry 10 said "$1" "$2" || fail "$1 never said '$2'"; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# Starts a running copy as NAME (its output in $work/NAME), waits until ready.
# The log is emptied here, not by the background job's redirection: that
# happens only once the job runs, and until then an earlier copy's "ready"
# in the same file would pass for the new copy's.
# Usage: start_copy NAME [COMMAND PREFIX...]
start_copy() {
  local name=$1; shift
  : >"$work/$name"
  "$@" "$probe" "$title" instance >>"$work/$name" 2>&1 &
  printf -v "${name}_pid" '%s' "$!"
  expect "$name" ready
}
# Ends a copy by SIGTERM, which closes its window; status 0.
stop_copy() {
  local name=$1 pid_name="${1}_pid"
  kill -TERM "${!pid_name}"
  wait "${!pid_name}"
  local status=$?
  printf -v "$pid_name" '%s' ""
  [[ $status -eq 0 ]] || fail "$name ended with $status"
}
# A copy that must be refused: exit 1 and init-failed.
expect_refused() {
  local name=$1; shift
  timeout 10 "$@" "$probe" "$title" instance >"$work/$name" 2>&1
  local status=$?
  [[ $status -eq 1 ]] && said "$name" init-failed || fail "$name was not refused (status $status)"
}

start_xvfb
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
read -r kind socket_path < <("$probe" "$title" name)
[[ $kind == path && $socket_path == "$XDG_RUNTIME_DIR"/* ]] || fail "the guard is not in the runtime folder: $kind $socket_path"

# The same user, the same display.
start_copy first
[[ -S $socket_path ]] || fail "no socket at $socket_path"
expect_refused second
expect first "raised 1"

# A killed copy leaves its socket file; the next copy starts all the same and
# a normal end takes the file away.
kill -KILL "$first_pid"
wait "$first_pid" 2>/dev/null
first_pid=""
[[ -S $socket_path ]] || fail "the killed copy left no socket file (the check proves nothing)"
start_copy first

# Copies started while the running copy is stopped must not wait for it.
kill -STOP "$first_pid"
started=$SECONDS
pids=()
for i in $(seq 1 12); do
  "$probe" "$title" instance >"$work/waiting$i" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  retry 10 ended "$pid" || { kill -CONT "$first_pid"; ps -o pid,stat,etime,args -p "$pid"; fail "a copy waits for the stopped one"; }
  wait "$pid"
  [[ $? -eq 1 ]] || fail "a copy started beside the stopped one"
done
(( SECONDS - started <= 5 )) || fail "the waiting copies took $((SECONDS - started)) s"
kill -CONT "$first_pid"
expect first "raised 12"

# A second display runs its own copy.
Xvfb -displayfd 4 -screen 0 800x600x24 -nolisten tcp 4>"$work/display2" 2>"$work/xvfb2.log" &
xvfb2_pid=$!
retry 15 test -s "$work/display2" || fail "the second Xvfb did not start"
start_copy second env DISPLAY=":$(head -n1 "$work/display2")"
stop_copy second
stop_copy first
[[ -e $socket_path ]] && fail "the socket file outlived its copy"

# Under a window manager, a raise brings back a minimised game; it goes on
# once its window has the focus.
start_openbox
start_copy first
find_window() { window=$(xdotool search --name "^$title\$" 2>/dev/null | head -n1); [[ -n $window ]]; }
retry 10 find_window || fail "no window"
last_frame() { grep '^frame ' "$work/first" | tail -n1 | cut -d' ' -f2; }
frames_stopped() {
  local before; before=$(last_frame)
  sleep 0.3
  [[ $(last_frame) == "$before" ]]
}
frames_beyond() { (( $(last_frame) > $1 )); }
retry 10 xdotool windowminimize --sync "$window" || fail "cannot minimise the window"
retry 5 frames_stopped || fail "a minimised game goes on"
paused_at=$(last_frame)
expect_refused second
expect first "raised 1"
retry 10 frames_beyond "$paused_at" || fail "the raised game stays paused"
stop_copy first
kill "$wm_pid"
wait "$wm_pid" 2>/dev/null
wm_pid=""

# Another user: root only.
if [[ $(id -u) -ne 0 ]] || ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
  echo "PASS (without the checks with another user: they need root)"
  exit 0
fi
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
unset XDG_RUNTIME_DIR
read -r kind name < <("$probe" "$title" name)
[[ $kind == abstract ]] || fail "without a runtime folder the guard is $kind $name"
base=${name%:0}

# Another user's copy runs beside ours.
start_copy first
start_copy other "${as_nobody[@]}"
stop_copy other
stop_copy first

# Another user holds our first name and connects to every other one: our
# copy starts all the same and is raised by nobody but our own second copy.
"${as_nobody[@]}" /usr/bin/python3 -c '
import socket, sys, time
holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
holder.bind("\0" + sys.argv[1] + ":0")
holder.listen(1)
print("holding", flush=True)
time.sleep(60)
' "$base" >"$work/holder" 2>&1 &
holder_pid=$!
expect holder holding
start_copy first
"${as_nobody[@]}" /usr/bin/python3 -c '
import socket, sys
for index in range(1, 8):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect("\0" + sys.argv[1] + ":" + str(index))
        s.sendall(b"raise\n")
    except OSError:
        pass
    s.close()
' "$base" || fail "the other user's connections failed"
sleep 0.5
grep -q '^raised' "$work/first" && fail "another user raised the game"
expect_refused second
expect first "raised 1"
stop_copy first
echo "PASS"
