#!/usr/bin/env python3
"""Packs the program's icon pictures into a Windows icon file.

    windows_icon.py OUT.ico ICON.png...

Each PNG (square, at most 256 pixels) goes in as it is: Windows reads
PNG-compressed icon images, so the pictures the asset scripts draw at each
size are the ones the system shows.
"""
import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG file")
    width, height = struct.unpack(">II", data[16:24])
    if width != height or not 0 < width <= 256:
        raise SystemExit("an icon picture is square and at most 256 pixels: %dx%d" % (width, height))
    return width


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    pictures = []
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            data = f.read()
        pictures.append((png_size(data), data))
    pictures.sort(key=lambda picture: picture[0])
    out = struct.pack("<HHH", 0, 1, len(pictures))
    offset = 6 + 16 * len(pictures)
    for size, data in pictures:
        # 0 stands for 256 in the one-byte width and height.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in pictures:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


main()
