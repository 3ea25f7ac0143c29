#!/usr/bin/env python3
"""The same sessions give the same run on another build of torvalen-sim.

    same_frames.py REFERENCE_SIM REFERENCE_PLAY_DIR SIM PLAY_DIR

Each SIM is a command line (e.g. "qemu-aarch64 -L / build-arm64/bin/torvalen-sim"),
each PLAY_DIR a folder with data.dat. Both builds run the trace checks' sessions:
their traces must match byte for byte and their saved frames pixel for pixel.
The long session's last run, recorded by each build, must be the same replay
byte for byte, and each build must play the other's replay to the same trace
and the same score.
"""
import pathlib
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import sim_test  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "golden"))
from golden_test import read_png as png_pixels  # noqa: E402

# Frames saved from the long session as well: rocks at every stage of a run.
MODEL_SHOT_EVERY = 1000


def first_difference(reference, other):
    """None when both PNG files hold the same pixels, else a description."""
    if reference.read_bytes() == other.read_bytes():
        return None
    (w1, h1, rows1), (w2, h2, rows2) = png_pixels(reference), png_pixels(other)
    if (w1, h1) != (w2, h2):
        return "size %dx%d against %dx%d" % (w2, h2, w1, h1)
    count, first = 0, None
    for y, (row1, row2) in enumerate(zip(rows1, rows2)):
        for x in range(w1):
            if row1[x * 3:x * 3 + 3] != row2[x * 3:x * 3 + 3]:
                count += 1
                first = first or (x, y, tuple(row2[x * 3:x * 3 + 3]), tuple(row1[x * 3:x * 3 + 3]))
    if not count:
        return None
    return "%d pixels differ, first at %d,%d: %s against %s" % ((count,) + first)


def run_sessions(sim, play_dir, out):
    """Runs both sessions, writing trace.csv and the shots into out."""
    out.mkdir()
    keys = out / "keys.txt"
    keys.write_text(sim_test.SHOT_KEYS)
    shots = []
    arguments = ["--seed", str(sim_test.SHOT_SEED), "--frames", str(sim_test.SHOT_FRAMES),
                 "--input", str(keys)]
    for number in sim_test.SHOT_PASSES:
        shots.append("short-%05d.png" % number)
        arguments += ["--shot", "%d:%s" % (number, out / shots[-1])]
    runs = [arguments]
    arguments = ["--seed", str(sim_test.MODEL_SEED), "--input", str(sim_test.MODEL_SCRIPT),
                 "--trace", str(out / "trace.csv"), "--rocks", "--record", str(out / "run.replay")]
    # The script's last line is the Escape that ends it, in a pass not shown.
    last = max(sim_test.game_model.read_script(sim_test.MODEL_SCRIPT))
    for number in range(MODEL_SHOT_EVERY, last, MODEL_SHOT_EVERY):
        shots.append("long-%05d.png" % number)
        arguments += ["--shot", "%d:%s" % (number, out / shots[-1])]
    runs.append(arguments)
    for arguments in runs:
        result = subprocess.run(sim + arguments, cwd=play_dir, capture_output=True, text=True,
                                timeout=1800)
        if result.returncode != 0:
            raise SystemExit("%s exited with %d: %s" % (shlex.join(sim), result.returncode,
                                                          result.stderr))
    return shots


def play_replay(sim, play_dir, replay, trace):
    """The line torvalen-sim --replay prints; its trace goes to trace."""
    result = subprocess.run(sim + ["--replay", str(replay), "--trace", str(trace), "--rocks"], cwd=play_dir,
                            capture_output=True, text=True, timeout=1800)
    if result.returncode != 0:
        raise SystemExit("%s --replay exited with %d: %s" % (shlex.join(sim), result.returncode, result.stderr))
    return result.stdout


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    reference_sim, reference_play = shlex.split(sys.argv[1]), sys.argv[2]
    sim, play = shlex.split(sys.argv[3]), sys.argv[4]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        shots = run_sessions(reference_sim, reference_play, work / "reference")
        run_sessions(sim, play, work / "other")
        reference_trace = (work / "reference" / "trace.csv").read_bytes()
        trace = (work / "other" / "trace.csv").read_bytes()
        if trace != reference_trace:
            failures += 1
            for number, (line, wanted) in enumerate(zip(trace.splitlines(),
                                                        reference_trace.splitlines())):
                if line != wanted:
                    print("FAIL: trace line %d differs:\n  this      %s\n  reference %s"
                          % (number + 1, line.decode(), wanted.decode()))
                    break
            else:
                print("FAIL: trace of %d bytes, reference %d" % (len(trace), len(reference_trace)))
        for name in shots:
            difference = first_difference(work / "reference" / name, work / "other" / name)
            if difference:
                failures += 1
                print("FAIL: %s: %s" % (name, difference))
        # Replays: recorded alike, and each build plays the other's to the same run.
        reference_replay, replay = work / "reference" / "run.replay", work / "other" / "run.replay"
        if replay.read_bytes() != reference_replay.read_bytes():
            failures += 1
            print("FAIL: the replay recorded here differs from the reference's")
        reference_line = play_replay(reference_sim, reference_play, replay, work / "reference-replay.csv")
        line = play_replay(sim, play, reference_replay, work / "other-replay.csv")
        if line != reference_line or not line.startswith("replay score="):
            failures += 1
            print("FAIL: the reference's replay played here: %r, the reference: %r" % (line, reference_line))
        if (work / "other-replay.csv").read_bytes() != (work / "reference-replay.csv").read_bytes():
            failures += 1
            print("FAIL: the reference's replay played here gives another trace")
        print("%d trace lines and %d frames compared; the replays: %s"
              % (reference_trace.count(b"\n"), len(shots), reference_line.strip()))
    if failures:
        print("%d comparison(s) failed" % failures)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
