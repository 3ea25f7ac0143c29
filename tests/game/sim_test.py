#!/usr/bin/env python3
"""Whole-program checks of the game through torvalen-sim.

    sim_test.py SIM PLAY_DIR CASE

CASE is one of: model, endings, shots, signals, replay. PLAY_DIR holds data.dat.
"""
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import zlib

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import game_model  # noqa: E402

# The sessions the checks run; tests/game/same_frames.py runs them on other builds too.
MODEL_SEED = 20261213
MODEL_SCRIPT = HERE / "scripts" / "two_runs.txt"
SHOT_SEED = 3
SHOT_FRAMES = 60
SHOT_KEYS = "2 enter\n3 -\n"
SHOT_PASSES = (2, 3, 60)  # the title, the cleared NewRun frame, a play frame

TRACE_FIELDS = ("pass,gameState,frameCounter,x,y,state,timer,facing,lives,timeScore,"
                "grazeScore,musicFadeCounter,rocksInFlight").split(",")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def run_sim(sim, cwd, *arguments):
    result = subprocess.run([sim, *arguments], cwd=cwd, capture_output=True, text=True,
                            timeout=600)
    return result.returncode, result.stderr


def run_sim_output(sim, cwd, *arguments):
    result = subprocess.run([sim, *arguments], cwd=cwd, capture_output=True, text=True,
                            timeout=600)
    return result.returncode, result.stdout, result.stderr


def read_rows(path):
    rows = []
    for line in pathlib.Path(path).read_text().splitlines():
        if not line.startswith("R,"):
            rows.append(dict(zip(TRACE_FIELDS, (float(v) for v in line.split(",")))))
    return rows


def model_trace(seed, script_path, frames=0):
    model = game_model.Model(seed)
    script = game_model.read_script(script_path)
    lines = []
    keys = 0
    number = 0
    while frames == 0 or number < frames:
        number += 1
        keys = script.get(number, keys)
        model.sample(keys)
        model.step()
        lines.extend(model.trace(number))
        if model.pressed & game_model.KEY_BITS["escape"]:
            break
    return lines


def case_model(sim, play_dir, work):
    """A seeded scripted session, frame by frame against the independent model."""
    seed, script = MODEL_SEED, MODEL_SCRIPT
    trace = work / "trace.csv"
    code, stderr = run_sim(sim, play_dir, "--seed", str(seed), "--input", str(script),
                           "--trace", str(trace), "--rocks")
    check(code == 0, "sim exit code %d: %s" % (code, stderr))
    got = trace.read_text().splitlines()
    expected = model_trace(seed, script)
    for number, (line, wanted) in enumerate(zip(got, expected)):
        if line != wanted:
            check(False, "trace line %d differs:\n  sim   %s\n  model %s" % (number + 1, line, wanted))
            break
    check(len(got) == len(expected), "sim wrote %d lines, model %d" % (len(got), len(expected)))
    # The session must exercise what it is meant to: hits, grazes, both endings.
    rows = read_rows(trace)
    states = {int(row["gameState"]) for row in rows}
    check({game_model.TIME_UP, game_model.LIVES_GONE} <= states, "both result screens reached")
    check(any(row["lives"] < 3 and row["gameState"] == game_model.PLAYING for row in rows),
          "a hit happened")
    check(max(row["grazeScore"] for row in rows) > 0, "a graze happened")
    check(any(row["frameCounter"] == 10801 for row in rows), "a run reached its last frame")


def write_script(work, name, text):
    path = work / name
    path.write_text(text)
    return str(path)


def case_endings(sim, play_dir, work):
    """How the loop ends: Escape, --frames, a missing asset, bad options."""
    trace = str(work / "trace.csv")
    cases = [
        # (name, script, extra options, last pass expected)
        ("escape held at the first sample", "1 escape\n", [], 1),
        ("escape on the title", "5 escape\n", [], 5),
        ("escape in play", "3 enter\n4 -\n40 escape\n", [], 40),
        ("escape wins over a held confirm", "2 enter\n3 enter,escape\n", [], 3),
        ("frames limit", "", ["--frames", "25"], 25),
        ("later line for the same pass counts", "3 enter\n3 -\n9 escape\n", [], 9),
    ]
    for name, text, extra, last in cases:
        script = write_script(work, "keys.txt", text)
        code, stderr = run_sim(sim, play_dir, "--seed", "1", "--input", script, "--trace", trace,
                               *extra)
        rows = read_rows(trace)
        check(code == 0, "%s: exit code %d (%s)" % (name, code, stderr))
        check(rows and int(rows[-1]["pass"]) == last,
              "%s: last pass %s, expected %d" % (name, rows[-1]["pass"] if rows else None, last))
    rows = read_rows(trace)
    check(all(row["gameState"] == game_model.TITLE for row in rows[1:]),
          "a same-pass line replaced the earlier one (no run started)")

    empty = work / "empty"
    empty.mkdir()
    code, stderr = run_sim(sim, empty, "--trace", trace)
    rows = read_rows(trace)
    check(code == 0, "missing assets: exit code %d" % code)
    check(len(rows) == 1 and rows[0]["gameState"] == game_model.LOADING,
          "missing assets: the loop ends in the first pass")
    check(stderr.count("message box") == 1 and "data.datの読み込みに失敗しました" in stderr
          and "エラー" in stderr, "missing assets: one error box: %r" % stderr)

    for bad in (["--frames", "0"], ["--seed"], ["--shot", "5"], ["--what"],
                ["--input", str(work / "missing.txt")]):
        code, _ = run_sim(sim, play_dir, *bad)
        check(code == 2, "options %s: exit code %d" % (bad, code))
    # Seeds fill 32 bits on every system, and nothing else passes for one.
    for seed in ("0", "2147483648", "4294967295"):
        code, stderr = run_sim(sim, play_dir, "--seed", seed, "--frames", "1")
        check(code == 0, "--seed %s: exit code %d, %r" % (seed, code, stderr))
    for seed in ("4294967296", "18446744073709551617", "-1", "+1", " 1", "1x", "0x10", ""):
        code, stderr = run_sim(sim, play_dir, "--seed", seed, "--frames", "1")
        check(code == 2 and "--seed wants a number from 0 to 4294967295, not %s" % seed in stderr,
              "--seed %r refused: exit code %d, %r" % (seed, code, stderr))
    script = write_script(work, "bad.txt", "3 jump\n")
    code, _ = run_sim(sim, play_dir, "--input", script)
    check(code == 2, "unknown key name refused")
    script = write_script(work, "long.txt", "3 " + "left," * 200 + "up\n")
    code, stderr = run_sim(sim, play_dir, "--input", script)
    check(code == 2 and "long.txt:1" in stderr, "an over-long script line refused: %r" % stderr)

    code, stdout, stderr = run_sim_output(sim, play_dir, "--frames", "3", "--help")
    check(code == 0 and stderr == "", "--help: exit code %d, stderr %r" % (code, stderr))
    for word in ("--seed", "--frames", "--input", "--trace", "--rocks", "--shot", "--help",
                 "PASS KEYS", "left, up, right, down, slow", "enter", "space", "escape",
                 "pass,gameState", "R,pass,slot", "130", "143"):
        check(word in stdout, "--help tells of %s" % word)


def case_shots(sim, play_dir, work):
    """Saved frames: the title, a play frame and the cleared NewRun frame."""
    script = write_script(work, "keys.txt", SHOT_KEYS)
    shots = dict(zip(SHOT_PASSES, (work / "title.png", work / "newrun.png", work / "play.png")))
    arguments = ["--seed", str(SHOT_SEED), "--frames", str(SHOT_FRAMES), "--input", script]
    for number, path in shots.items():
        arguments += ["--shot", "%d:%s" % (number, path)]
    code, stderr = run_sim(sim, play_dir, *arguments)
    check(code == 0, "exit code %d: %s" % (code, stderr))
    sizes = {number: path.stat().st_size if path.exists() else 0 for number, path in shots.items()}
    check(all(size > 0 for size in sizes.values()), "every shot saved: %s" % sizes)
    if all(size > 0 for size in sizes.values()):
        title, newrun, play = (shots[n].read_bytes() for n in (2, 3, 60))
        check(title != play and newrun != play and title != newrun, "the three frames differ")
        # The cleared frame compresses to far less than a drawn one.
        check(len(newrun) * 4 < len(play), "the NewRun frame is empty")

    # Shots that are not written make the exit status 3, with a message.
    escape = write_script(work, "escape.txt", "4 escape\n")
    cases = [
        # (name, options, words expected in the message)
        ("never reached", ["--input", escape, "--shot", "9:%s" % (work / "late.png")],
         ["before pass 9", "late.png"]),
        ("the Escape pass is not shown", ["--input", escape, "--shot", "4:%s" % (work / "esc.png")],
         ["pass 4 was not shown", "esc.png"]),
        ("cannot be saved", ["--frames", "3", "--shot", "2:%s" % (work / "no" / "such.png")],
         ["cannot save", "such.png"]),
    ]
    for name, options, words in cases:
        code, stderr = run_sim(sim, play_dir, *options)
        check(code == 3, "shot %s: exit code %d (%s)" % (name, code, stderr))
        check(all(word in stderr for word in words), "shot %s: message %r" % (name, stderr))
    check(not (work / "late.png").exists() and not (work / "esc.png").exists(),
          "no file for a shot not taken")
    code, stderr = run_sim(sim, play_dir, "--frames", "3", "--shot", "4:%s" % (work / "x.png"))
    check(code == 2, "a shot past --frames is refused up front: %d" % code)


def case_signals(sim, play_dir, work):
    """SIGINT and SIGTERM stop an endless run with the trace complete."""
    for number, name in ((signal.SIGINT, "SIGINT"), (signal.SIGTERM, "SIGTERM")):
        trace = work / ("trace-%s.csv" % name)
        process = subprocess.Popen([sim, "--trace", str(trace)], cwd=play_dir,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        # The first buffered lines show that the passes, and so the handlers, are running.
        while process.poll() is None and (not trace.exists() or trace.stat().st_size == 0):
            time.sleep(0.01)
        process.send_signal(number)
        _, stderr = process.communicate(timeout=600)
        check(process.returncode == 128 + number,
              "%s: exit code %d (%s)" % (name, process.returncode, stderr))
        lines = trace.read_text().split("\n")
        check(lines[-1] == "", "%s: the trace ends with a whole line" % name)
        passes = [int(line.split(",")[0]) for line in lines[:-1]
                  if len(line.split(",")) == len(TRACE_FIELDS)]
        check(len(passes) == len(lines) - 1 and passes == list(range(1, len(passes) + 1)),
              "%s: every pass traced, each line whole (%d lines)" % (name, len(lines) - 1))


def last_result(trace_path):
    """(score, ending state) of the last run in a trace that ended: the pass
    that left Playing for a result screen."""
    rows = read_rows(trace_path)
    ends = [(int(row["timeScore"] + row["grazeScore"]), int(row["gameState"]))
            for previous, row in zip(rows, rows[1:])
            if int(previous["gameState"]) == game_model.PLAYING
            and int(row["gameState"]) in (game_model.TIME_UP, game_model.LIVES_GONE)]
    return ends[-1]


def case_replay(sim, play_dir, work):
    """Runs recorded by --record and played again by --replay: the same run,
    frame by frame against the model reading the same file, the same bytes
    when recorded again; a replay that does not give its score, and files
    that are not replays."""
    # Run 1 of the two-runs session ends in LivesGone from the freshly seeded
    # generator; run 2 in TimeUp, from where run 1 left the generator and the
    # background.
    sessions = [("LivesGone", ["--frames", "1100"]), ("TimeUp", [])]
    for ending, extra in sessions:
        recorded = work / ("%s.replay" % ending)
        session_trace = work / ("%s-session.csv" % ending)
        code, stderr = run_sim(sim, play_dir, "--seed", str(MODEL_SEED), "--input", str(MODEL_SCRIPT),
                               "--trace", str(session_trace), "--record", str(recorded), *extra)
        check(code == 0, "%s: recording: exit code %d (%s)" % (ending, code, stderr))
        data = recorded.read_bytes()
        replay = game_model.read_replay(data)
        score, state = last_result(session_trace)
        check(replay["score"] == score and replay["ending"] == state,
              "%s: the replay keeps the run's score %d and ending %d: %s" % (
                  ending, score, state, (replay["score"], replay["ending"])))
        check(len(data) < 8192, "%s: a whole run in a few kilobytes: %d bytes" % (ending, len(data)))

        trace = work / ("%s-replay.csv" % ending)
        again = work / ("%s-again.replay" % ending)
        code, stdout, stderr = run_sim_output(sim, play_dir, "--replay", str(recorded), "--trace", str(trace),
                                              "--rocks", "--record", str(again))
        check(code == 0, "%s: replaying: exit code %d (%s)" % (ending, code, stderr))
        check(stdout == "replay score=%d frames=%d ending=%s\n" % (score, replay["frames"], ending),
              "%s: the replay's line: %r" % (ending, stdout))
        got = trace.read_text().splitlines()
        expected = game_model.replay_lines(replay)
        for number, (line, wanted) in enumerate(zip(got, expected)):
            if line != wanted:
                check(False, "%s: replay trace line %d differs:\n  sim   %s\n  model %s" % (
                    ending, number + 1, line, wanted))
                break
        check(len(got) == len(expected), "%s: sim wrote %d lines, model %d" % (ending, len(got), len(expected)))
        check(again.exists() and again.read_bytes() == data, "%s: recorded again to the same bytes" % ending)

    # Past its end the replay's result screen stays: no key is held.
    recorded = work / "LivesGone.replay"
    frames = game_model.read_replay(recorded.read_bytes())["frames"]
    trace = work / "longer.csv"
    code, stdout, _ = run_sim_output(sim, play_dir, "--replay", str(recorded), "--frames", str(frames + 60),
                                     "--trace", str(trace))
    rows = read_rows(trace)
    check(code == 0 and len(rows) == frames + 60 and
          all(int(row["gameState"]) == game_model.LIVES_GONE for row in rows[frames + 1:]),
          "--frames past the replay keeps its result screen (exit %d, %d rows)" % (code, len(rows)))

    # A replay whose run does not give its recorded score (checksum made
    # good again) is played and told of; one cut short too.
    data = bytearray(recorded.read_bytes())
    struct_score = int.from_bytes(data[16:20], "little") + 50
    data[16:20] = struct_score.to_bytes(4, "little")
    data[-4:] = (zlib.crc32(bytes(data[:-4]))).to_bytes(4, "little")
    forged = work / "forged.replay"
    forged.write_bytes(bytes(data))
    for name, options in (("another score", []), ("cut short", ["--frames", "100"])):
        code, stdout, stderr = run_sim_output(sim, play_dir, "--replay", str(forged), *options)
        check(code == 4 and stdout.startswith("replay score=") and "recorded with score %d" % struct_score in stderr,
              "%s: exit %d, %r, %r" % (name, code, stdout, stderr))

    # Files that are not whole replays are refused before anything runs.
    good = recorded.read_bytes()
    damaged = bytearray(good)
    damaged[100] ^= 0x01
    (work / "damaged.replay").write_bytes(bytes(damaged))
    (work / "cut.replay").write_bytes(good[:len(good) - 10])
    (work / "half.replay").write_bytes(good[:len(good) // 2])
    (work / "folder.replay").mkdir()
    for name, words in (("damaged", "checksum"), ("cut", "cut off"), ("half", "too short"), ("folder", "not a file"),
                        ("missing", "no such file")):
        code, stdout, stderr = run_sim_output(sim, play_dir, "--replay", str(work / ("%s.replay" % name)))
        check(code == 2 and stdout == "" and words in stderr, "%s replay: exit %d, %r" % (name, code, stderr))
    code, _ = run_sim(sim, play_dir, "--replay", str(recorded), "--seed", "1")
    check(code == 2, "--replay refuses --seed: %d" % code)
    code, stderr = run_sim(sim, play_dir, "--frames", "20", "--record", str(work / "none.replay"))
    check(code == 3 and "no run reached" in stderr and not (work / "none.replay").exists(),
          "--record without a finished run: exit %d, %r" % (code, stderr))
    code, stdout, _ = run_sim_output(sim, play_dir, "--help")
    for word in ("--replay", "--record", "replay score=SCORE frames=FRAMES ending=ENDING"):
        check(word in stdout, "--help tells of %s" % word)


def main():
    sim, play_dir, case = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    with tempfile.TemporaryDirectory() as work:
        {"model": case_model, "endings": case_endings, "shots": case_shots,
         "signals": case_signals, "replay": case_replay}[case](
            sim, play_dir, pathlib.Path(work))
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
