"""Shared helpers for the asset generators: paths, fonts, supersampled drawing."""

import os
import struct
import subprocess
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join(REPO, "assets", "data")
GRAPHICS = os.path.join(DATA, "graphics")
SOUNDS = os.path.join(DATA, "sounds")
DOCS = os.path.join(REPO, "docs")
ICON = os.path.join(REPO, "assets", "icon.png")
ICONS = os.path.join(REPO, "assets", "icons")
# The kit's message-box icons.
BOX_ICONS = os.path.join(REPO, "assets", "box")


def icon_path(px):
    """The desktop icon of px pixels; the 32-pixel one is the window icon."""
    return ICON if px == 32 else os.path.join(ICONS, f"icon-{px}.png")

# Supersampling factor: shapes are drawn this much larger, then reduced.
SS = 4


def font_file(pattern):
    """Path of the installed font fontconfig picks for the pattern."""
    path = subprocess.run(["fc-match", "-f", "%{file}", pattern],
                          check=True, capture_output=True, text=True).stdout.strip()
    if not os.path.exists(path):
        raise SystemExit("font not found for " + pattern)
    return path


_font_cache = {}


def font(pattern, size):
    key = (pattern, size)
    if key not in _font_cache:
        _font_cache[key] = ImageFont.truetype(font_file(pattern), size)
    return _font_cache[key]


BOLD = "DejaVu Sans:bold"
SANS = "DejaVu Sans"
# The game prints its head-up values in a fixed-pitch gothic face.
GOTHIC = "IPAGothic"


def save_png(img, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # PIL writes no time stamp into PNG files, so reruns are byte-identical.
    img.save(path, "PNG", optimize=True)


def save_game_png(img, path):
    """Write an image the game loads so that it decodes fast: every row
    unfiltered and the pixels in stored (uncompressed) deflate blocks, so
    decoding is little more than a copy. data.dat compresses the file with
    its own coder instead. RGB and RGBA images keep their colour type."""
    if img.mode not in ("RGB", "RGBA"):
        raise SystemExit(f"{path}: game images are RGB or RGBA, not {img.mode}")
    width, height = img.size
    rows = np.asarray(img, dtype=np.uint8).reshape(height, -1)
    # Filter type 0 (None) in front of every row.
    raw = np.hstack([np.zeros((height, 1), dtype=np.uint8), rows]).tobytes()

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    colour_type = 6 if img.mode == "RGBA" else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 0)) +
                chunk(b"IEND", b""))


def premultiplied_resize(img, size):
    """Reduce RGBA without dark fringes: average premultiplied colour over each
    output pixel's area (a box filter: exact supersampling, no ringing that
    would spread alpha past a sprite's edge)."""
    a = np.asarray(img, dtype=np.float64) / 255.0
    pm = a.copy()
    pm[..., :3] *= pm[..., 3:4]
    out = []
    for c in range(4):
        ch = Image.fromarray((pm[..., c] * 65535).astype(np.float32), "F")
        out.append(np.asarray(ch.resize(size, Image.BOX), dtype=np.float64) / 65535)
    r = np.stack(out, axis=-1).clip(0, 1)
    alpha = r[..., 3:4]
    rgb = np.where(alpha > 1e-6, r[..., :3] / np.maximum(alpha, 1e-6), 0)
    res = np.concatenate([rgb.clip(0, 1), alpha], axis=-1)
    return Image.fromarray((res * 255 + 0.5).astype(np.uint8), "RGBA")


def gradient_text(size, xy, text, fnt, top, bottom, outline, outline_width,
                  glow=None, glow_radius=0, anchor="la"):
    """RGBA layer of text filled with a vertical gradient, a dark outline
    and an optional soft glow behind it."""
    w, h = size
    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).text(xy, text, font=fnt, fill=255, anchor=anchor)
    stroke = Image.new("L", size, 0)
    ImageDraw.Draw(stroke).text(xy, text, font=fnt, fill=255, anchor=anchor,
                                stroke_width=outline_width, stroke_fill=255)
    bbox = mask.getbbox() or (0, 0, w, h)
    y0, y1 = bbox[1], bbox[3]
    t = np.clip((np.arange(h) - y0) / max(1, y1 - y0), 0, 1)[:, None]
    top = np.array(top, dtype=np.float64)
    bottom = np.array(bottom, dtype=np.float64)
    grad = top[None, None, :] * (1 - t[..., None]) + bottom[None, None, :] * t[..., None]
    grad = np.broadcast_to(grad, (h, w, 3))
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    if glow is not None and glow_radius > 0:
        g = stroke.filter(ImageFilter.GaussianBlur(glow_radius))
        glow_layer = Image.new("RGBA", size, tuple(glow) + (0,))
        glow_layer.putalpha(g.point(lambda v: min(255, int(v * 1.6))))
        layer = Image.alpha_composite(layer, glow_layer)
    out_layer = Image.new("RGBA", size, tuple(outline) + (255,))
    out_layer.putalpha(stroke)
    layer = Image.alpha_composite(layer, out_layer)
    fill_layer = Image.fromarray(np.dstack([grad.astype(np.uint8), np.asarray(mask)]), "RGBA")
    return Image.alpha_composite(layer, fill_layer)
