"""Sounds: the explosion (bom.wav) and the looping music (bgm.mp3), synthesised
with numpy. The music is rendered on a ring: every note, echo and reverb tail
that runs past the loop's end wraps round to its start, so the last sample
flows into the first."""

import os
import subprocess
import tempfile
import wave

import numpy as np

import common

RATE = 44100
# 126 beats a minute makes a sixteenth exactly 5250 samples; 32 bars of 4/4
# last 60.95 s.
SIXTEENTH = 5250
BAR = 16 * SIXTEENTH
BARS = 32
LOOP = BARS * BAR

# Levels, with the game playing both sounds at full volume: a hit's first
# 300 ms stand at least 6 dB over the music's loudest 300 ms, and the two
# peaks together stay under -1 dBFS, so the mix never clips wherever a hit
# lands (hits come at least 3.4 s apart, so explosions do not overlap).
MUSIC_PEAK_DB = -10.0
EXPLOSION_PEAK_DB = -5.5
# The window over which a hit is weighed against the music.
HIT_WINDOW = int(0.3 * RATE)


def write_wav(path, samples):
    """16-bit PCM; samples is (n,) mono or (n, 2) stereo in -1..1."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = np.round(np.clip(samples, -1, 1) * 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1 if data.ndim == 1 else 2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def normalise(x, peak_db):
    return x * (10 ** (peak_db / 20) / np.abs(x).max())


def lowpass(x, cutoff):
    """One-pole low-pass with a per-sample cutoff in Hz (array or scalar)."""
    cutoff = np.broadcast_to(np.asarray(cutoff, dtype=np.float64), x.shape[:1])
    a = 1 - np.exp(-2 * np.pi * cutoff / RATE)
    y = np.empty_like(x)
    acc = np.zeros(x.shape[1:])
    for i in range(len(x)):
        acc = acc + a[i] * (x[i] - acc)
        y[i] = acc
    return y


def explosion():
    """About 0.9 s: a falling thump under a burst of rumbling noise, held for
    a moment, then fading to silence."""
    rng = np.random.default_rng(1)
    n = int(RATE * 0.9)
    t = np.arange(n) / RATE
    # The body holds for 200 ms, then dies away: a hit is heard over the music.
    body = np.exp(-np.maximum(t - 0.2, 0) * 7)
    # Thump: a sine whose pitch drops from 150 Hz to 40 Hz.
    freq = 40 + 110 * np.exp(-t * 18)
    phase = 2 * np.pi * np.cumsum(freq) / RATE
    thump = np.sin(phase) * body
    # Noise burst whose brightness falls quickly: the crack, then the rumble.
    noise = rng.standard_normal((n, 2))
    cutoff = 300 + 6000 * np.exp(-t * 14)
    rumble = lowpass(noise, cutoff) * (body * (1 - np.exp(-t * 400)))[:, None] * 2.2
    crackle = rng.standard_normal((n, 2)) * (rng.random((n, 1)) < 0.004) * np.exp(-t * 9)[:, None] * 0.6
    mix = rumble + crackle + thump[:, None] * 0.9
    # Soft clipping packs the burst's energy under its peak (about 8 dB
    # between the peak and the first 300 ms's RMS, against 19 unclipped).
    mix = np.tanh(mix / np.abs(mix).max() * 3)
    # A short fade over the last 150 ms ends on exact silence.
    fade = np.clip((0.9 - t) / 0.15, 0, 1) ** 2
    mix *= fade[:, None]
    mix = normalise(mix, EXPLOSION_PEAK_DB)
    mix[-1] = 0
    return mix


# ---- music -------------------------------------------------------------

def midi_hz(m):
    return 440.0 * 2 ** ((m - 69) / 12)


def add_ring(buf, start, sig):
    """Add sig into the ring buffer at start, wrapping past the end."""
    idx = (start + np.arange(len(sig))) % len(buf)
    np.add.at(buf, idx, sig)


def envelope(n, attack, decay, sustain, release, hold):
    """ADSR over n samples; hold is the note-on length in samples."""
    t = np.arange(n)
    env = np.where(t < attack, t / max(attack, 1),
                   sustain + (1 - sustain) * np.exp(-(t - attack) / max(decay, 1)))
    rel = np.clip(1 - (t - hold) / max(release, 1), 0, 1)
    return env * np.where(t < hold, 1.0, rel)


def _blep(p, dt):
    """Polynomial band-limited step residual at phase p (0..1) for a phase
    step of dt per sample: rounds off the jump of a naive waveform so it
    does not alias."""
    out = np.zeros_like(p)
    lo = p < dt
    t = p[lo] / dt[lo]
    out[lo] = 2 * t - t * t - 1
    hi = p > 1 - dt
    t = (p[hi] - 1) / dt[hi]
    out[hi] = t * t + 2 * t + 1
    return out


def saw(phase, hz):
    """Band-limited sawtooth; phase in cycles, hz its frequency (scalar or per sample)."""
    p = phase % 1.0
    dt = np.broadcast_to(np.asarray(hz, dtype=np.float64) / RATE, p.shape)
    return 2 * p - 1 - _blep(p, dt)


def square(phase, hz, duty=0.5):
    """Band-limited pulse wave, high for the first `duty` of each cycle."""
    p = phase % 1.0
    dt = np.broadcast_to(np.asarray(hz, dtype=np.float64) / RATE, p.shape)
    naive = np.where(p < duty, 1.0, -1.0)
    return naive + _blep(p, dt) - _blep((p - duty) % 1.0, dt)


def tone(kind, hz, n, detune=0.0):
    t = np.arange(n) / RATE
    ph = hz * t
    if kind == "saw":
        return (saw(ph, hz) + saw(ph * (1 + detune), hz * (1 + detune))
                + saw(ph * (1 - detune), hz * (1 - detune))) / 3
    if kind == "square":
        return square(ph, hz, 0.5)
    if kind == "pulse":
        return square(ph, hz, 0.25)
    return np.sin(2 * np.pi * ph)


def fade_tail(sig, seconds=0.008):
    """Ends a one-shot sound on zero so it does not click when it stops."""
    m = min(len(sig), int(seconds * RATE))
    sig = sig.copy()
    sig[-m:] *= np.linspace(1, 0, m)
    return sig


def smooth(x, cutoff):
    """Cheap fixed low-pass via FFT (the note is short, so no ring effects matter)."""
    spec = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1 / RATE)
    return np.fft.irfft(spec / (1 + (f / cutoff) ** 4), len(x))


# A minor: i - VI - III - VII, then iv - i - VI - V for the turn.
PROGRESSION_A = [(57, "m"), (53, "M"), (48, "M"), (55, "M")]
PROGRESSION_B = [(50, "m"), (57, "m"), (53, "M"), (52, "M")]


def chord_notes(root, kind):
    third = 3 if kind == "m" else 4
    return [root, root + third, root + 7]


def song_chords():
    """One chord per bar for all 32 bars."""
    a = [c for c in PROGRESSION_A for _ in range(2)]
    b = [c for c in PROGRESSION_B for _ in range(2)]
    return a + a + b + a


LEAD = {
    # bar: list of (sixteenth, midi, length in sixteenths)
    16: [(0, 74, 4), (4, 72, 2), (6, 74, 2), (8, 76, 6), (14, 74, 2)],
    17: [(0, 72, 4), (4, 69, 4), (8, 72, 8)],
    18: [(0, 69, 4), (4, 72, 2), (6, 74, 2), (8, 76, 4), (12, 77, 4)],
    19: [(0, 76, 12), (12, 71, 4)],
    20: [(0, 74, 4), (4, 72, 2), (6, 74, 2), (8, 76, 6), (14, 79, 2)],
    21: [(0, 77, 4), (4, 76, 4), (8, 72, 8)],
    22: [(0, 76, 4), (4, 74, 2), (6, 72, 2), (8, 71, 4), (12, 74, 4)],
    23: [(0, 68, 8), (8, 71, 4), (12, 74, 4)],
    24: [(0, 76, 6), (6, 74, 2), (8, 72, 4), (12, 74, 4)],
    25: [(0, 76, 8), (8, 72, 8)],
    26: [(0, 72, 6), (6, 74, 2), (8, 76, 4), (12, 79, 4)],
    27: [(0, 77, 8), (8, 72, 8)],
    28: [(0, 76, 6), (6, 74, 2), (8, 72, 4), (12, 74, 4)],
    29: [(0, 77, 8), (8, 76, 8)],
    30: [(0, 74, 6), (6, 72, 2), (8, 71, 4), (12, 74, 4)],
    31: [(0, 74, 12), (12, 71, 4)],
}


def pan(sig, p):
    """Equal-power pan: p = -1 left, +1 right."""
    a = (p + 1) * np.pi / 4
    return np.stack([sig * np.cos(a), sig * np.sin(a)], axis=-1)


def ring_echo(x, delay, feedback, ping_pong=False):
    """Feedback echo on a ring buffer, solved exactly in the frequency domain:
    y = x + feedback * y delayed, with the delay wrapping round the loop."""
    n = len(x)
    w = np.exp(-2j * np.pi * np.fft.rfftfreq(n) * delay)
    out = np.empty_like(x)
    if ping_pong:
        # Echoes alternate sides: each side feeds the other.
        xl, xr = np.fft.rfft(x[:, 0]), np.fft.rfft(x[:, 1])
        g = feedback * w
        det = 1 - g * g
        out[:, 0] = np.fft.irfft((xl + g * xr) / det, n)
        out[:, 1] = np.fft.irfft((xr + g * xl) / det, n)
        return out - x
    for c in range(x.shape[1]):
        out[:, c] = np.fft.irfft(np.fft.rfft(x[:, c]) / (1 - feedback * w), n)
    return out - x


def ring_reverb(x, rng, seconds):
    """Diffuse reverb: convolution with decaying noise, wrapped round the loop."""
    n = len(x)
    m = int(seconds * RATE)
    out = np.empty_like(x)
    for c in range(x.shape[1]):
        ir = np.zeros(n)
        t = np.arange(m) / RATE
        ir[:m] = rng.standard_normal(m) * np.exp(-t * 6.9 / seconds) * (1 - np.exp(-t * 300))
        ir[:m] = smooth(ir[:m], 5000)
        ir /= np.sqrt((ir ** 2).sum())
        out[:, c] = np.fft.irfft(np.fft.rfft(x[:, c]) * np.fft.rfft(ir), n)
    return out


def drums(rng):
    kick_n = int(0.35 * RATE)
    t = np.arange(kick_n) / RATE
    kick = np.sin(2 * np.pi * np.cumsum(45 + 120 * np.exp(-t * 30)) / RATE) * np.exp(-t * 9)
    kick += np.sin(2 * np.pi * 1800 * t) * np.exp(-t * 300) * 0.2
    snare_n = int(0.25 * RATE)
    t = np.arange(snare_n) / RATE
    snare = smooth(rng.standard_normal(snare_n), 6000) * np.exp(-t * 18) * 0.8 + \
        np.sin(2 * np.pi * 190 * t) * np.exp(-t * 25) * 0.5
    hat_n = int(0.06 * RATE)
    t = np.arange(hat_n) / RATE
    white = rng.standard_normal(hat_n)
    hat = (white - smooth(white, 7000)) * np.exp(-t * 70) * 0.5
    open_n = int(0.2 * RATE)
    t = np.arange(open_n) / RATE
    white = rng.standard_normal(open_n)
    open_hat = (white - smooth(white, 6000)) * np.exp(-t * 16) * 0.35
    return fade_tail(kick), fade_tail(snare), fade_tail(hat), fade_tail(open_hat)


def stems(rng):
    """The instruments rendered separately onto the loop's ring."""
    chords = song_chords()
    bass = np.zeros(LOOP)
    pads = np.zeros((LOOP, 2))
    arps = np.zeros((LOOP, 2))
    lead = np.zeros((LOOP, 2))
    bells = np.zeros((LOOP, 2))
    beat = np.zeros((LOOP, 2))
    kick, snare, hat, open_hat = drums(rng)

    for bar, (root, kind) in enumerate(chords):
        b0 = bar * BAR
        notes = chord_notes(root, kind)
        section = bar // 8  # 0 intro-ish, 1 full, 2 turn, 3 lead

        # Pad: the chord held for the bar, soft detuned saws.
        for i, m in enumerate(notes):
            n = BAR + int(0.4 * RATE)
            sig = smooth(tone("saw", midi_hz(m + 12), n, 0.006), 1400)
            sig *= envelope(n, int(0.25 * RATE), RATE, 0.8, int(0.4 * RATE), BAR)
            add_ring(pads[:, 0], b0, sig * (0.11 if i != 1 else 0.085))
            sig2 = smooth(tone("saw", midi_hz(m + 12) * 1.003, n, 0.004), 1400)
            sig2 *= envelope(n, int(0.25 * RATE), RATE, 0.8, int(0.4 * RATE), BAR)
            add_ring(pads[:, 1], b0, sig2 * (0.11 if i != 1 else 0.085))

        # Bass: eighth notes on the root with an octave jump on the off-beats.
        for s in range(0, 16, 2):
            m = root - 12 + (12 if s % 4 == 2 and section > 0 else 0)
            n = SIXTEENTH * 2
            sig = smooth(tone("saw", midi_hz(m), n, 0.0) * 0.6 + tone("square", midi_hz(m - 12), n) * 0.4, 900)
            sig *= envelope(n, 60, 2500, 0.6, 800, n - 900)
            add_ring(bass, b0 + s * SIXTEENTH, sig * 0.3)

        # Arpeggio in sixteenths over two octaves, from the second section on.
        if section >= 1 or bar >= 4:
            pattern = [0, 1, 2, 3, 4, 5, 4, 3] * 2
            tones_up = notes + [x + 12 for x in notes]
            for s in range(16):
                m = tones_up[pattern[s]] + 12
                n = SIXTEENTH
                sig = tone("pulse", midi_hz(m), n)
                sig = smooth(sig, 3500)
                sig *= envelope(n, 30, 1800, 0.25, 400, n - 500)
                level = 0.07 if bar < 8 else 0.09
                add_ring(arps, b0 + s * SIXTEENTH, pan(sig * level, -0.35 if s % 2 else 0.35))

        # Drums: kick on every beat, snare on 2 and 4, hats on eighths.
        if bar >= 2:
            for q in range(4):
                add_ring(beat, b0 + q * 4 * SIXTEENTH, pan(kick * 0.45, 0))
        if bar >= 4:
            for q in (1, 3):
                add_ring(beat, b0 + q * 4 * SIXTEENTH, pan(snare * 0.3, 0.05))
        if bar >= 8 or bar in (2, 3, 6, 7):
            for e in range(8):
                h = open_hat if e % 2 == 1 and bar >= 16 else hat
                add_ring(beat, b0 + e * 2 * SIXTEENTH, pan(h * 0.22, 0.3))
        # A snare roll into each eight-bar section.
        if bar % 8 == 7:
            for s in (12, 13, 14, 15):
                add_ring(beat, b0 + s * SIXTEENTH, pan(snare * (0.12 + 0.04 * (s - 12)), -0.05))

        # Bells in the second section: chord tones on a syncopated figure,
        # answered between the sides.
        if section == 1:
            for j, (s, which) in enumerate(((0, 2), (6, 1), (10, 0), (14, 1))):
                m = notes[which] + 24
                n = int(0.9 * RATE)
                t = np.arange(n) / RATE
                sig = (np.sin(2 * np.pi * midi_hz(m) * t) + 0.3 * np.sin(2 * np.pi * midi_hz(m) * 2.0 * t)
                       * np.exp(-t * 6)) * np.exp(-t * 4.5) * np.clip(t * 400, 0, 1)
                add_ring(bells, b0 + s * SIXTEENTH, pan(fade_tail(sig) * 0.12, -0.5 if j % 2 else 0.5))

        # Lead melody in the last two sections.
        for s, m, length in LEAD.get(bar, []):
            n = length * SIXTEENTH + int(0.2 * RATE)
            t = np.arange(n) / RATE
            vib = 1 + 0.004 * np.sin(2 * np.pi * 5.5 * t) * np.clip(t * 3 - 0.3, 0, 1)
            ph = np.cumsum(midi_hz(m) * vib) / RATE
            hz = midi_hz(m) * vib
            sig = square(ph, hz, 0.5) * 0.5 + saw(ph * 1.002, hz * 1.002) * 0.5
            sig = smooth(sig, 2600)
            sig *= envelope(n, 200, 4000, 0.7, int(0.2 * RATE), length * SIXTEENTH)
            add_ring(lead, b0 + s * SIXTEENTH, pan(sig * 0.16, 0.0))

    return {"pads": pads, "arps": arps, "lead": lead, "bells": bells, "beat": beat, "bass": pan(bass, 0)}


def music():
    rng = np.random.default_rng(126)
    parts = stems(rng)
    pads, arps, lead, beat = parts["pads"], parts["arps"], parts["lead"], parts["beat"]
    bells = parts["bells"]
    mix = pads + arps + lead + bells + beat + parts["bass"]
    mix += ring_echo(arps + lead * 0.6 + bells, 3 * SIXTEENTH, 0.35, ping_pong=True) * 0.5
    mix += ring_reverb(pads + lead + bells + arps * 0.5 + beat * 0.15, rng, 1.8) * 0.35
    # High-pass the mix slightly so the low end stays clean, then set the level.
    for c in range(2):
        spec = np.fft.rfft(mix[:, c])
        f = np.fft.rfftfreq(LOOP, 1 / RATE)
        spec *= 1 / np.sqrt(1 + (28 / np.maximum(f, 1e-3)) ** 4)
        mix[:, c] = np.fft.irfft(spec, LOOP)
    mix = soft_limit(mix)
    return normalise(mix, MUSIC_PEAK_DB)


def soft_limit(x):
    peak = np.abs(x).max()
    x = x / peak * 1.3
    return np.tanh(x) / np.tanh(1.3)


LAME_OPTIONS = ["--quiet", "-b", "192", "--cbr", "-q", "2", "--noreplaygain", "-m", "j"]


def encode_mp3(samples, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "bgm.wav")
        write_wav(wav, samples)
        # No ID3 tags are written, so the file holds nothing that changes between runs.
        subprocess.run(["lame", *LAME_OPTIONS, wav, path], check=True)


def main():
    write_wav(os.path.join(common.SOUNDS, "bom.wav"), explosion())
    encode_mp3(music(), os.path.join(common.SOUNDS, "bgm.mp3"))


if __name__ == "__main__":
    main()
