"""How loud a hit is against the music, measured on what the game really
plays: the game runs under a private Xvfb server with SDL's disk audio
driver, xdotool starts run after run (the ship stands still, so rocks hit
it), and the captured output is taken apart again with the sound files.

    sound_levels.py capture GAME PLAY_DIR OUT.raw [SECONDS]
        plays for SECONDS (default 75) from PLAY_DIR (which holds data.dat)
        and writes the game's output, 16-bit stereo at 44.1 kHz, to OUT.raw
    sound_levels.py analyse CAPTURE.raw [SOUNDS_DIR]
        reports the levels; SOUNDS_DIR holds the bom.wav and bgm.mp3 that
        were played (default: assets/data/sounds)

Method: every run starts the music from its beginning, after the silent
title screen, so each stretch of sound is lined up with the decoded music
by cross-correlation; what is left over is the explosions, found by
cross-correlation with bom.wav. Levels are RMS over 300 ms (both channels'
power averaged) in dBFS. The music's loudest passage is its loudest 300 ms
anywhere in the loop, taken from the decoded file (a run is too short to
reach the end of the loop); the capture shows that the game plays the music
sample for sample as decoded, at full volume. Needs Xvfb, xdotool,
xwininfo and lame (tools/setup.sh --assets)."""

import os
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np

import common

RATE = 44100
WINDOW = int(0.3 * RATE)  # the first 300 ms of a hit
PRESS_INTERVAL = 4.0  # seconds between presses of Return: title -> run, result -> title
FULL_SCALE = 32768.0


# ---- capture ------------------------------------------------------------

def x_tool(env, *args):
    return subprocess.run(args, env=env, capture_output=True, text=True).stdout


def wait_for(what, test, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = test()
        if found:
            return found
        time.sleep(0.1)
    raise SystemExit(f"sound_levels: {what} did not happen within {seconds} s")


def press(env, window, key):
    x_tool(env, "xdotool", "windowfocus", "--sync", window)
    x_tool(env, "xdotool", "keydown", key)
    time.sleep(0.15)
    x_tool(env, "xdotool", "keyup", key)


def capture(game, play_dir, out, seconds):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as display:
        number = display.readline().strip()
    env = dict(os.environ, DISPLAY=":" + number, SDL_AUDIODRIVER="disk",
               SDL_DISKAUDIOFILE=os.path.abspath(out))
    player = None
    try:
        player = subprocess.Popen([os.path.abspath(game)], cwd=play_dir, env=env)

        def question_box():
            for line in x_tool(env, "xwininfo", "-root", "-tree").splitlines():
                if '"モード選択"' in line:
                    return line.split()[0]
            return None

        box = wait_for("the start-up question", question_box, 20)
        while question_box():  # a key sent before the box reads the keyboard is lost
            x_tool(env, "xdotool", "windowfocus", "--sync", box)
            x_tool(env, "xdotool", "key", "Escape")  # No: windowed
            time.sleep(0.5)
        window = wait_for("the game window", lambda: x_tool(
            env, "xdotool", "search", "--name", "^Torvalen$").split()[:1], 20)[0]
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            press(env, window, "Return")
            time.sleep(PRESS_INTERVAL)
        press(env, window, "Escape")
        if player.wait(20) != 0:
            raise SystemExit(f"sound_levels: the game ended with exit code {player.returncode}")
    finally:
        if player is not None and player.poll() is None:
            player.kill()
        xvfb.terminate()
        xvfb.wait()


# ---- analysis -----------------------------------------------------------

def read_wav(path):
    with wave.open(path) as w:
        n, channels = w.getnframes(), w.getnchannels()
        data = np.frombuffer(w.readframes(n), dtype="<i2").reshape(n, channels) / FULL_SCALE
    return np.repeat(data, 2, axis=1) if channels == 1 else data


def decode_mp3(path):
    with tempfile.TemporaryDirectory() as tmp:
        wav_path = os.path.join(tmp, "music.wav")
        subprocess.run(["lame", "--quiet", "--decode", path, wav_path], check=True)
        return read_wav(wav_path)


def db(value):
    return 20 * np.log10(max(value, 1e-12))


def rms(x):
    return float(np.sqrt((x ** 2).mean()))


def loudest_window(x):
    """RMS of the loudest WINDOW samples of x, and where it starts."""
    power = np.concatenate([[0.0], np.cumsum((x ** 2).mean(axis=1))])
    levels = (power[WINDOW:] - power[:-WINDOW]) / WINDOW
    at = int(levels.argmax())
    return float(np.sqrt(levels[at])), at


def correlate(signal, pattern):
    """Cross-correlation of the mono sums: entry k compares pattern with
    signal[k:k + len(pattern)]."""
    a = signal.sum(axis=1)
    b = pattern.sum(axis=1)
    n = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    full = np.fft.irfft(np.fft.rfft(a, n) * np.conj(np.fft.rfft(b, n)), n)
    return full[:len(a) - len(b) + 1]


def sound_stretches(pcm):
    """(start, end) of the stretches between silent title screens: runs of
    exact silence longer than half a second separate them."""
    loud = np.flatnonzero(np.abs(pcm).max(axis=1) > 0)
    if len(loud) == 0:
        return []
    gaps = np.flatnonzero(np.diff(loud) > RATE // 2)
    starts = np.concatenate([[loud[0]], loud[gaps + 1]])
    ends = np.concatenate([loud[gaps] + 1, [loud[-1] + 1]])
    return list(zip(starts, ends))


def analyse(capture_path, sounds_dir):
    pcm = np.fromfile(capture_path, dtype="<i2").reshape(-1, 2) / FULL_SCALE
    music = decode_mp3(os.path.join(sounds_dir, "bgm.mp3"))
    bang = read_wav(os.path.join(sounds_dir, "bom.wav"))
    loop = len(music)
    print(f"capture: {len(pcm) / RATE:.1f} s; music loop {loop / RATE:.2f} s; explosion {len(bang) / RATE:.2f} s")

    hits = []
    match_errors = []
    heard_loudest = 0.0
    for start, end in sound_stretches(pcm):
        if end - start < 2 * RATE:
            continue
        # The music starts the stretch; line it up to the sample.
        head = music[:RATE]
        lead = min(start, 4096)
        scores = correlate(pcm[start - lead:start + 4096 + RATE], head)
        origin = start - lead + int(scores.argmax())
        played = np.take(music, (np.arange(origin, end) - origin) % loop, axis=0)
        rest = pcm[origin:end] - played
        # No rock reaches the ship in a run's first 1.2 s: how exactly the music is played.
        quiet = slice(0, int(1.2 * RATE))
        match_errors.append(db(rms(rest[quiet])) - db(rms(played[quiet])))
        # The explosions in what is left, strongest first, each at most once per 3 s.
        scores = correlate(rest, bang) / np.sum(bang.sum(axis=1) ** 2)
        taken = np.zeros(len(scores), dtype=bool)
        while True:
            free = np.where(taken, -np.inf, scores)
            at = int(free.argmax())
            if free[at] < 0.5:
                break
            taken[max(0, at - 3 * RATE):at + 3 * RATE] = True
            window = slice(at, at + WINDOW)
            if at + WINDOW > len(rest):
                continue
            hits.append({
                "time": (origin + at) / RATE,
                "music_position": (at % loop) / RATE,
                "explosion": rms(rest[window]),
                "music": rms(played[window]),
                "gain": float(free[at]),
            })
        heard_loudest = max(heard_loudest, loudest_window(played)[0])
    if not hits:
        raise SystemExit("sound_levels: no hit found in the capture")

    loudest, loudest_at = loudest_window(music)
    print(f"runs: {len(match_errors)}; music as played against the decoded file: "
          f"{max(match_errors):.1f} dB (worst run)")
    print("hit at   music at  explosion  music  difference  (first 300 ms, dBFS / dB)")
    for hit in sorted(hits, key=lambda h: h["time"]):
        print(f"{hit['time']:6.1f} s {hit['music_position']:6.1f} s  {db(hit['explosion']):7.1f}  "
              f"{db(hit['music']):7.1f}  {db(hit['explosion']) - db(hit['music']):+7.1f}   "
              f"(played at {db(hit['gain']):+.1f} dB)")
    weakest = min(db(h["explosion"]) for h in hits)
    over_heard = min(db(h["explosion"]) - db(h["music"]) for h in hits)
    peak = np.abs(pcm).max()
    clipped = int((np.abs(pcm) >= 32767 / FULL_SCALE).sum())
    worst_sum = np.abs(music).max() + np.abs(bang).max()
    print(f"figure hits {len(hits)}")
    print(f"figure explosion_first_300ms_dbfs {weakest:.1f}")
    print(f"figure explosion_over_music_under_it_db {over_heard:.1f}")
    print(f"figure music_loudest_300ms_heard_dbfs {db(heard_loudest):.1f}")
    print(f"figure music_loudest_300ms_in_loop_dbfs {db(loudest):.1f}  (at {loudest_at / RATE:.1f} s)")
    print(f"figure explosion_over_loudest_music_db {weakest - db(loudest):.1f}  (wanted: at least 6)")
    print(f"figure mix_peak_captured_dbfs {db(peak):.2f}  ({clipped} samples at full scale)")
    print(f"figure mix_peak_worst_case_dbfs {db(worst_sum):.2f}  "
          f"(music peak + explosion peak; wanted: at most -1)")


def main():
    args = sys.argv[1:]
    if len(args) in (4, 5) and args[0] == "capture":
        capture(args[1], args[2], args[3], float(args[4]) if len(args) == 5 else 75.0)
    elif len(args) in (2, 3) and args[0] == "analyse":
        analyse(args[1], args[2] if len(args) == 3 else common.SOUNDS)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
