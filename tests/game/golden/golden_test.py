#!/usr/bin/env python3
"""The game's frames against the golden frames, pixel for pixel.

    golden_test.py SIM PLAY_DIR ACTUAL_DIR

Runs torvalen-sim over the two-runs script, saving the frames that
frames.txt lists into ACTUAL_DIR (kept there for looking at), and compares
each with its golden PNG beside this script. On a difference it names the
frame, counts the pixels that differ and gives their bounding box.
regenerate.sh saves the golden frames anew after an intended change.
"""
import pathlib
import struct
import subprocess
import sys
import zlib

HERE = pathlib.Path(__file__).resolve().parent
SEED = "20261213"


def read_png(path):
    """(width, height, rows of RGB bytes) of an 8-bit RGB or RGBA PNG, not interlaced."""
    data = pathlib.Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG file" % path)
    position, compressed, header = 8, [], None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed.append(body)
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise ValueError("%s: not an 8-bit RGB or RGBA PNG without interlace" % path)
    raw = zlib.decompress(b"".join(compressed))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        # The five PNG row filters, undone against the left and upper neighbours.
        if kind == 1:
            for i in range(channels, stride):
                row[i] = (row[i] + row[i - channels]) & 255
        elif kind == 2:
            row = bytearray((a + b) & 255 for a, b in zip(row, previous))
        elif kind == 3:
            for i in range(stride):
                left = row[i - channels] if i >= channels else 0
                row[i] = (row[i] + ((left + previous[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = row[i - channels] if i >= channels else 0
                b = previous[i]
                c = previous[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        elif kind != 0:
            raise ValueError("%s: row %d has filter %d" % (path, y, kind))
        rows.append(row if channels == 3 else bytearray(
            v for x in range(width) for v in row[x * 4:x * 4 + 3]))
        previous = row
    return width, height, rows


def read_frames():
    frames = []
    for line in (HERE / "frames.txt").read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            number, name, what = line.split(None, 2)
            frames.append((int(number), name, what))
    return frames


def differing_pixels(golden, actual):
    """The count of pixels that differ and their bounding box (x0, y0, x1, y1)."""
    count, box = 0, None
    for y, (a, b) in enumerate(zip(golden[2], actual[2])):
        if a == b:
            continue
        for x in range(golden[0]):
            if a[x * 3:x * 3 + 3] != b[x * 3:x * 3 + 3]:
                count += 1
                box = (x, y, x, y) if box is None else (
                    min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
    return count, box


def main():
    sim, play_dir = str(pathlib.Path(sys.argv[1]).resolve()), sys.argv[2]
    actual_dir = pathlib.Path(sys.argv[3]).resolve()
    actual_dir.mkdir(parents=True, exist_ok=True)
    frames = read_frames()
    arguments = [sim, "--seed", SEED, "--input", str(HERE.parent / "scripts" / "two_runs.txt"),
                 "--frames", str(max(number for number, _, _ in frames))]
    for number, name, _ in frames:
        (actual_dir / name).unlink(missing_ok=True)
        arguments += ["--shot", "%d:%s" % (number, actual_dir / name)]
    result = subprocess.run(arguments, cwd=play_dir, capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        print("torvalen-sim exit code %d: %s" % (result.returncode, result.stderr))
        return 1
    failed = 0
    for number, name, what in frames:
        golden, actual = read_png(HERE / name), read_png(actual_dir / name)
        if golden[:2] != actual[:2]:
            print("FAIL: %s (pass %d, %s): %dx%d, the golden frame is %dx%d"
                  % (name, number, what, actual[0], actual[1], golden[0], golden[1]))
            failed += 1
            continue
        count, box = differing_pixels(golden, actual)
        if count:
            print("FAIL: %s (pass %d, %s): %d pixels differ, within x %d-%d, y %d-%d; "
                  "the frame drawn is %s" % (name, number, what, count, box[0], box[2], box[1],
                                             box[3], actual_dir / name))
            failed += 1
        else:
            print("same: %s (pass %d, %s)" % (name, number, what))
    if failed:
        print("%d of %d frames differ; after an intended change, tests/game/golden/regenerate.sh"
              % (failed, len(frames)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
