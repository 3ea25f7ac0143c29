"""Checks the generated asset files against what the game expects of them:
sizes, pixel formats, cell contents, transparent and dark areas, the
background's seam, and the sound files' formats, lengths and levels.
Exits 1 if any check fails.

Usage: check.py [DATA_DIR [ICON]]   (default: assets/data and assets/icon.png)"""

import os
import struct
import subprocess
import sys
import tempfile
import wave
import zlib

import numpy as np
from PIL import Image

import common
import sounds
import sprites

DATA = sys.argv[1] if len(sys.argv) > 1 else common.DATA
ICON = sys.argv[2] if len(sys.argv) > 2 else common.ICON
G = os.path.join(DATA, "graphics")
S = os.path.join(DATA, "sounds")
results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("ok    " if ok else "FAIL  ") + name + (": " + detail if detail else ""))


def png_header(path):
    """Width, height, bit depth and colour type straight from the IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(33)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    w, h, depth, ctype = struct.unpack(">IIBB", head[16:26])
    return w, h, depth, ctype


def load(name, size, rgba):
    path = os.path.join(G, name)
    hdr = png_header(path)
    want = (size[0], size[1], 8, 6 if rgba else 2)
    check(f"{name} is {size[0]}x{size[1]} 8-bit {'RGBA' if rgba else 'RGB'}", hdr == want, f"IHDR {hdr}")
    return np.asarray(Image.open(path).convert("RGBA"), dtype=np.int32)


def luminance(px):
    return px[..., 0] * 0.299 + px[..., 1] * 0.587 + px[..., 2] * 0.114


def cell(img, i, cols, w, h):
    return img[(i // cols) * h:(i // cols + 1) * h, (i % cols) * w:(i % cols + 1) * w]


def check_title():
    img = load("title.png", (640, 480), False)
    lum = luminance(img)
    check("title.png has content and contrast", lum.std() > 20, f"luminance sd {lum.std():.1f}")


def check_frame():
    img = load("frame.png", (640, 480), True)
    a = img[..., 3]
    check("frame.png play field x 32..415 fully transparent", (a[:, 32:416] == 0).all(),
          f"max alpha {a[:, 32:416].max()}")
    check("frame.png left strip and right panel opaque",
          (a[:, :32] == 255).all() and (a[:, 416:] == 255).all())
    strip = luminance(img[:, 8:25])
    check("frame.png strip under the progress line plain and dark",
          strip.max() < 30 and strip.std() < 3, f"max {strip.max():.1f}, sd {strip.std():.2f}")
    # Where the game prints values: dark enough for white and red text.
    areas = {"time score": (540, 62, 614, 82), "graze score": (540, 92, 614, 112),
             "lives icons": (540, 120, 636, 152), "remaining time": (446, 178, 606, 224)}
    for name, (x0, y0, x1, y1) in areas.items():
        lum = luminance(img[y0:y1, x0:x1])
        check(f"frame.png {name} area dark and clear", lum.max() < 40, f"max luminance {lum.max():.1f}")


def check_char():
    img = load("char.png", (128, 64), True)
    yy, xx = np.mgrid[0:32, 0:32] + 0.5
    r = np.hypot(xx - 16, yy - 16)
    for i in range(8):
        a = cell(img, i, 4, 32, 32)[..., 3]
        check(f"char.png cell {i} has a sprite", (a > 128).sum() > 60, f"{(a > 128).sum()} opaque px")
    for i in (3, 4, 5, 6, 7):
        a = cell(img, i, 4, 32, 32)[..., 3]
        check(f"char.png cell {i} inside the inscribed circle (rotation-safe)",
              a[r > 16].max() == 0, f"max alpha outside {a[r > 16].max()}")
    for i in (0, 1, 2):
        a = cell(img, i, 4, 32, 32)[..., 3]
        ys, xs = np.nonzero(a > 0)
        cx, cy = (xs.min() + xs.max() + 1) / 2, (ys.min() + ys.max() + 1) / 2
        check(f"char.png ship {i} centred on a clear border", abs(cx - 16) <= 1 and abs(cy - 16) <= 1
              and a[0].max() == 0 and a[-1].max() == 0 and a[:, 0].max() == 0 and a[:, -1].max() == 0,
              f"box x {xs.min()}..{xs.max()}, y {ys.min()}..{ys.max()}")
        top = np.nonzero(a.max(axis=1) > 128)[0]
        check(f"char.png ship {i} points up (narrow top, wide bottom)",
              (a[top[0] + 3] > 128).sum() < (a[top[-1] - 6] > 128).sum())
    left = cell(img, 0, 4, 32, 32)[..., 3]
    right = cell(img, 2, 4, 32, 32)[..., 3]
    straight = cell(img, 1, 4, 32, 32)[..., 3]
    diff = np.abs(left - right[:, ::-1]).mean()
    check("char.png ships 0 and 2 mirror each other", diff < 6, f"mean alpha difference {diff:.2f}")
    check("char.png leaning ships differ from the straight one",
          np.abs(left - straight).mean() > 3, f"{np.abs(left - straight).mean():.2f}")
    areas = [(cell(img, i, 4, 32, 32)[..., 3] > 40).sum() for i in range(4, 8)]
    mean_a = [cell(img, i, 4, 32, 32)[..., 3][cell(img, i, 4, 32, 32)[..., 3] > 40].mean() for i in range(4, 8)]
    check("char.png explosion grows", areas[0] < areas[1] < areas[2] <= areas[3] * 1.05, f"areas {areas}")
    check("char.png explosion fades at the end", mean_a[3] < mean_a[1] * 0.8,
          "mean alpha " + ", ".join(f"{m:.0f}" for m in mean_a))


def check_background():
    img = load("background.png", (384, 896), False)
    rows = img[..., :3].astype(np.float64)
    adjacent = np.abs(rows[1:] - rows[:-1]).mean(axis=(1, 2))
    seam = np.abs(rows[-1] - rows[0]).mean()
    limit = np.percentile(adjacent, 99)
    check("background.png last row joins the first", seam <= limit,
          f"seam {seam:.2f}, adjacent rows: median {np.median(adjacent):.2f}, 99th pct {limit:.2f}")
    lum = luminance(img)
    check("background.png dark", lum.mean() < 30 and np.percentile(lum, 95) < 60,
          f"mean luminance {lum.mean():.1f}, 95th pct {np.percentile(lum, 95):.1f}")


def check_messages():
    img = load("messages.png", (317, 192), True)
    for i, what in enumerate(("time-up", "game-over", "score caption")):
        a = img[i * 64:(i + 1) * 64, :, 3]
        check(f"messages.png strip {i} holds the {what} text", (a > 128).sum() > 500)
    a = img[128:192, :, 3]
    check("messages.png caption leaves rows 55..63 clear from x 74 (digits go there)",
          a[55:64, 74:].max() == 0, f"max alpha {a[55:64, 74:].max()}")
    cols = np.nonzero(a.max(axis=0) > 0)[0]
    check("messages.png caption left-aligned, clear of the digits at x 334",
          cols[0] < 16 and cols[-1] < 334, f"columns {cols[0]}..{cols[-1]}")


def check_numbers():
    img = load("numbers.png", (240, 40), True)
    cells = [cell(img, i, 10, 24, 40) for i in range(10)]
    for d, c in enumerate(cells):
        a = c[..., 3]
        check(f"numbers.png digit {d} drawn", (a > 128).sum() > 80)
    # Light face with dark outline: bright opaque pixels and dark opaque pixels.
    lum = [luminance(c)[c[..., 3] > 200] for c in cells]
    check("numbers.png light digits with a dark outline",
          all((l > 200).sum() > 40 and (l < 60).sum() > 40 for l in lum))
    distinct = len({c.tobytes() for c in cells}) == 10
    check("numbers.png ten different digits", distinct)


def png_chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    pos = 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def check_fast_decoding():
    """The game's images load at copy speed only while they stay unfiltered
    in stored deflate blocks (common.save_game_png)."""
    for name in ("title.png", "frame.png", "char.png", "background.png", "messages.png", "numbers.png"):
        chunks = list(png_chunks(os.path.join(G, name)))
        width, height, _, ctype = struct.unpack(">IIBB", chunks[0][1][:10])
        packed = b"".join(body for kind, body in chunks if kind == b"IDAT")
        raw = zlib.decompress(packed)
        stride = width * (4 if ctype == 6 else 3) + 1
        unfiltered = len(raw) == stride * height and not any(raw[y * stride] for y in range(height))
        # Stored blocks: the stream is the pixels plus a few bytes per 64 KiB block.
        stored = len(packed) >= len(raw)
        check(f"{name} unfiltered in stored deflate blocks", unfiltered and stored,
              f"{len(packed)} bytes of image data for {len(raw)} unpacked")


def check_icon():
    for px in sprites.ICON_SIZES:
        path = ICON if px == 32 else common.icon_path(px)
        name = os.path.basename(path)
        hdr = png_header(path)
        check(f"{name} is {px}x{px} 8-bit RGBA", hdr == (px, px, 8, 6), f"IHDR {hdr}")
        a = np.asarray(Image.open(path).convert("RGBA"))[..., 3]
        check(f"{name} rounded square: clear corners, opaque middle",
              a[0, 0] == 0 and a[-1, -1] == 0 and a[px // 2, px // 2] == 255)


def check_wav():
    path = os.path.join(S, "bom.wav")
    with open(path, "rb") as f:
        head = f.read(36)
    fmt_tag = struct.unpack("<H", head[20:22])[0]
    check("bom.wav is RIFF WAVE PCM", head[:4] == b"RIFF" and head[8:12] == b"WAVE" and fmt_tag == 1)
    with wave.open(path) as w:
        ch, width, rate, n = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
        data = np.frombuffer(w.readframes(n), dtype="<i2").reshape(n, ch) / 32768.0
    check("bom.wav 16-bit 44.1 kHz", width == 2 and rate == 44100 and ch in (1, 2), f"{ch} ch")
    secs = n / rate
    check("bom.wav 0.5..1 s", 0.5 <= secs <= 1.0, f"{secs:.3f} s")
    peak = 20 * np.log10(np.abs(data).max())
    check("bom.wav peak at most -1 dBFS", peak <= -1.0, f"{peak:.2f} dBFS")
    tail = np.abs(data[-int(rate * 0.01):]).max()
    check("bom.wav fades to silence", tail < 0.002 and not data[-1].any(), f"last 10 ms peak {tail:.5f}")


BITRATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]


def mp3_frames(data):
    """Walks the MPEG-1 Layer III frames: (bitrate kbit/s, sample rate, channel mode) each."""
    pos = 0
    if data[:3] == b"ID3":
        size = data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9]
        pos = 10 + size
    frames = []
    while pos + 4 <= len(data):
        h = struct.unpack(">I", data[pos:pos + 4])[0]
        if h >> 21 != 0x7FF or (h >> 19) & 3 != 3 or (h >> 17) & 3 != 1:
            break
        br = BITRATES[(h >> 12) & 15]
        sr = (44100, 48000, 32000, 0)[(h >> 10) & 3]
        if not br or not sr:
            break
        pad = (h >> 9) & 1
        frames.append((br, sr, (h >> 6) & 3))
        pos += 144000 * br // sr + pad
    return frames, pos


def check_mp3():
    path = os.path.join(S, "bgm.mp3")
    data = open(path, "rb").read()
    frames, end = mp3_frames(data)
    check("bgm.mp3 is MPEG-1 Layer III all the way", len(frames) > 0 and end == len(data),
          f"{len(frames)} frames, stopped at byte {end} of {len(data)}")
    check("bgm.mp3 has no ID3 tags", data[:3] != b"ID3" and data[-128:-125] != b"TAG")
    # The first frame holds the encoder's info tag (Xing/Info): its own rate is that of the stream.
    rates = {f[0] for f in frames}
    check("bgm.mp3 constant 192 kbit/s", rates == {192}, f"bitrates {sorted(rates)}")
    check("bgm.mp3 44.1 kHz stereo", {f[1] for f in frames} == {44100} and 3 not in {f[2] for f in frames})
    secs = (len(frames) - 1) * 1152 / 44100
    check("bgm.mp3 at least 60 s", secs >= 60, f"{secs:.2f} s of frames")
    # Decode it back and look at the loop point.
    with tempfile.TemporaryDirectory() as tmp:
        wav_path = os.path.join(tmp, "back.wav")
        subprocess.run(["lame", "--quiet", "--decode", path, wav_path], check=True)
        with wave.open(wav_path) as w:
            n = w.getnframes()
            pcm = np.frombuffer(w.readframes(n), dtype="<i2").reshape(n, w.getnchannels()) / 32768.0
    steps = np.abs(np.diff(pcm, axis=0)).max(axis=1)
    jump = np.abs(pcm[-1] - pcm[0]).max()
    limit = np.percentile(steps, 99)
    check("bgm.mp3 decoded loop point: last sample flows into the first", jump <= limit,
          f"jump {jump:.4f}, sample steps: median {np.median(steps):.4f}, 99th pct {limit:.4f}; "
          f"decoded {n} samples for a {sounds.LOOP}-sample loop ({n - sounds.LOOP:+d})")
    peak = 20 * np.log10(np.abs(pcm).max())
    check("bgm.mp3 decoded peak below 0 dBFS", peak < -0.1, f"{peak:.2f} dBFS")
    return pcm


def check_mix(music):
    """The game plays both sounds at full volume: a hit must be heard over the
    music's loudest passage, and the two together must not clip."""
    with wave.open(os.path.join(S, "bom.wav")) as w:
        bang = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, w.getnchannels()) / 32768.0
    window = sounds.HIT_WINDOW
    power = np.concatenate([[0.0], np.cumsum((music ** 2).mean(axis=1))])
    loudest = 10 * np.log10(((power[window:] - power[:-window]) / window).max())
    hit = 10 * np.log10((bang[:window] ** 2).mean())
    check("bom.wav first 300 ms at least 6 dB over the music's loudest 300 ms", hit - loudest >= 6,
          f"{hit:.1f} against {loudest:.1f} dBFS: {hit - loudest:+.1f} dB")
    both = 20 * np.log10(np.abs(music).max() + np.abs(bang).max())
    check("bgm.mp3 and bom.wav together peak at most -1 dBFS", both <= -1, f"{both:.2f} dBFS")


def main():
    check_title()
    check_frame()
    check_char()
    check_background()
    check_messages()
    check_numbers()
    check_fast_decoding()
    check_icon()
    check_wav()
    check_mix(check_mp3())
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
