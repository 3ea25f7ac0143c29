"""Sprites: the ship (three bank angles), the rock, four explosion frames,
written as char.png, the window and desktop icons, and the message box's
question and error signs."""

import math
import os

import numpy as np
from PIL import Image, ImageDraw

import common
from common import SS

CELL = 32

# Light comes from the upper left, in front of the screen.
LIGHT = np.array([-0.45, -0.55, 0.70])
LIGHT = LIGHT / np.linalg.norm(LIGHT)

# Ship geometry in cell units about the cell centre: x right, y down the
# screen (the nose points up, to negative y), z towards the viewer.
SHIP_POINTS = {
    "nose": (0.0, -14.0, 0.5),
    "ridge": (0.0, 0.0, 4.0),
    "tail": (0.0, 9.0, 1.5),
    "ls": (-4.0, -4.0, 0.0), "rs": (4.0, -4.0, 0.0),
    "lw": (-13.5, 8.5, 0.0), "rw": (13.5, 8.5, 0.0),
    "lr": (-5.0, 10.5, 0.0), "rr": (5.0, 10.5, 0.0),
}
SHIP_FACETS = [
    ("nose", "ridge", "ls"), ("nose", "ridge", "rs"),
    ("ls", "ridge", "lw"), ("rs", "ridge", "rw"),
    ("lw", "ridge", "tail"), ("rw", "ridge", "tail"),
    ("lw", "tail", "lr"), ("rw", "tail", "rr"),
]
HULL = np.array([30, 190, 200], dtype=np.float64)
HULL_EDGE = (6, 34, 44, 255)


def _roll(p, angle):
    x, y, z = p
    c, s = math.cos(angle), math.sin(angle)
    return np.array([x * c - z * s, y, x * s + z * c])


def _to_big(p, k):
    return ((p[0] + 16.0) * k, (p[1] + 16.0) * k)


def _shade(base, tri):
    a, b, c = tri
    n = np.cross(b - a, c - a)
    n = n / (np.linalg.norm(n) + 1e-9)
    if n[2] < 0:
        n = -n
    lum = 0.38 + 0.85 * max(0.0, float(n @ LIGHT))
    spec = max(0.0, float(n @ LIGHT)) ** 12 * 90
    return tuple(int(min(255, v * lum + spec)) for v in base) + (255,)


def ship_cell(roll, px=CELL):
    """The ship seen from above, rolled by `roll` radians about its long axis
    (positive: the left wing dips, as when turning left), px pixels square."""
    k = px * SS / CELL
    img = Image.new("RGBA", (px * SS, px * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    pts = {name: _roll(v, roll) for name, v in SHIP_POINTS.items()}

    # Engine flame under the tail, drawn first so the hull covers its root.
    for r, col in ((3.2, (255, 120, 40, 200)), (2.2, (255, 200, 90, 235)), (1.1, (255, 255, 220, 255))):
        cx = (pts["tail"][0] + 16) * k
        top = (9.5 + 16) * k
        d.polygon([(cx - r * k, top), (cx + r * k, top), (cx, (16 + 10.0 + r * 1.2) * k)], fill=col)

    # Facets sorted back to front by depth so a dipped wing hides under the hull.
    facets = sorted(SHIP_FACETS, key=lambda f: sum(pts[n][2] for n in f))
    for f in facets:
        tri = [pts[n] for n in f]
        d.polygon([_to_big(p, k) for p in tri], fill=_shade(HULL, tri))
    # Dark rim around the whole silhouette so the ship reads on any background.
    outline = ["nose", "rs", "rw", "rr", "tail", "lr", "lw", "ls"]
    d.line([_to_big(pts[n], k) for n in outline + ["nose"]], fill=HULL_EDGE, width=int(k * 0.9), joint="curve")
    # Wing stripes.
    for side in ("l", "r"):
        w, r_ = pts[side + "w"], pts[side + "r"]
        a = w * 0.78 + r_ * 0.22
        b = pts["ridge"] * 0.35 + w * 0.65
        d.line([_to_big(a, k), _to_big(b, k)], fill=(235, 255, 255, 200), width=max(1, int(k)))
    # Cockpit glass, raised on the ridge.
    c = _roll((0.0, -3.5, 4.5), roll)
    cx, cy = _to_big(c, k)
    rx, ry = 2.2 * math.cos(roll) * k, 4.0 * k
    d.ellipse([cx - rx, cy - ry, cx + rx, cy + ry], fill=(10, 50, 90, 255), outline=(0, 20, 35, 255), width=max(1, int(k // 2)))
    d.ellipse([cx - rx * 0.5, cy - ry * 0.75, cx + rx * 0.1, cy - ry * 0.1], fill=(170, 240, 255, 255))
    return common.premultiplied_resize(img, (px, px))


def _blob_noise(rng, n, sigma):
    """Isotropic smooth noise on an n-square: white noise blurred by a
    Gaussian of `sigma` samples; scaled to unit deviation."""
    f = np.fft.fftfreq(n)
    g = np.exp(-2 * (math.pi * sigma) ** 2 * (f[:, None] ** 2 + f[None, :] ** 2))
    field = np.real(np.fft.ifft2(np.fft.fft2(rng.standard_normal((n, n))) * g))
    return field / field.std()


def rock_cell(seed=7, px=CELL):
    """A roughly round rock: it stays inside the cell's inscribed circle,
    so rotating the cell never clips it."""
    rng = np.random.default_rng(seed)
    n = px * SS
    k = n / CELL
    yy, xx = (np.mgrid[0:n, 0:n] + 0.5) / k - 16.0
    r = np.hypot(xx, yy)
    phi = np.arctan2(yy, xx)
    radius = np.full_like(r, 12.8)
    for harmonic, amp in ((2, 0.9), (3, 0.7), (5, 0.45), (7, 0.3), (11, 0.18)):
        radius += amp * np.cos(harmonic * phi + rng.uniform(0, 2 * math.pi))
    radius = np.minimum(radius, 14.6)
    # Height: a dome roughened at three scales, with a few shallow craters.
    t = np.clip(r / radius, 0, 1)
    h = np.sqrt(np.clip(1 - t ** 2, 0, 1)) * 11
    for sigma, amp in ((3.0, 0.8), (1.2, 0.35), (0.5, 0.12)):
        h += _blob_noise(rng, n, sigma * k) * amp
    for _ in range(4):
        ang = rng.uniform(0, 2 * math.pi)
        dist = rng.uniform(2, 8)
        cx, cy = dist * math.cos(ang), dist * math.sin(ang)
        cr = rng.uniform(1.6, 2.8)
        dc = np.hypot(xx - cx, yy - cy) / cr
        h -= np.exp(-dc ** 2 * 2.2) * 1.3 - np.exp(-(dc - 1.1) ** 2 * 8) * 0.35
    gy, gx = np.gradient(h, 1.0 / k)
    nx, ny, nz = -gx, -gy, np.full_like(h, 1.4)
    ln = np.sqrt(nx ** 2 + ny ** 2 + nz ** 2)
    lum = (nx * LIGHT[0] + ny * LIGHT[1] + nz * LIGHT[2]) / ln
    lum = 0.1 + 1.15 * np.clip(lum, 0, 1) ** 1.3
    grain = np.clip(_blob_noise(np.random.default_rng(seed + 1), n, 1.0 * k) * 0.5, -1, 1)
    # Brown-grey: patches lean warmer or greyer.
    warm = np.clip(_blob_noise(np.random.default_rng(seed + 3), n, 4.0 * k) * 0.6, -1, 1)
    base = np.stack([134 + grain * 16 + warm * 12, 112 + grain * 14 + warm * 3, 94 + grain * 12 - warm * 8], axis=-1)
    col = base * lum[..., None]
    # Darker rim toward the edge gives a clean silhouette.
    edge = np.clip((radius - r) / 1.4, 0, 1)
    col *= (0.4 + 0.6 * edge)[..., None]
    alpha = np.clip((radius - r) * k / 2 + 0.5, 0, 1)
    rgba = np.dstack([np.clip(col, 0, 255), alpha * 255]).astype(np.uint8)
    return common.premultiplied_resize(Image.fromarray(rgba, "RGBA"), (px, px))


def _ramp(v):
    """Fire colours for heat v in 0..1: dark red through orange and yellow to white."""
    stops = np.array([
        [0.00, 60, 20, 15],
        [0.25, 170, 40, 10],
        [0.50, 255, 120, 20],
        [0.75, 255, 210, 80],
        [1.00, 255, 255, 235],
    ])
    out = np.empty(v.shape + (3,))
    for c in range(3):
        out[..., c] = np.interp(v, stops[:, 0], stops[:, c + 1])
    return out


def explosion_cell(frame, seed=11):
    """Frame 0..3 of the explosion: a hot core that grows, cools and thins out."""
    rng = np.random.default_rng(seed)
    n = CELL * SS
    yy, xx = (np.mgrid[0:n, 0:n] + 0.5) / SS - 16.0
    r = np.hypot(xx, yy)
    noise = np.clip(_blob_noise(rng, n, 2.2 * SS) * 0.5, -1, 1)
    radius = (7.0, 10.5, 13.0, 14.5)[frame]
    heat_peak = (1.0, 0.92, 0.72, 0.45)[frame]
    rr = r / radius + noise * (0.12 + 0.05 * frame)
    if frame < 2:
        heat = np.clip(1 - rr ** 1.6, 0, 1) * heat_peak
    else:
        # Later frames hollow out into a ring of flame and smoke.
        ring = 0.62 if frame == 2 else 0.78
        heat = np.clip(1 - np.abs(rr - ring) / (1 - ring + 0.12), 0, 1) * heat_peak
        heat = np.maximum(heat, np.clip(1 - rr, 0, 1) * heat_peak * 0.45)
    fade = (1.0, 1.0, 0.9, 0.6)[frame]
    alpha = np.clip(heat * 2.2, 0, 1) * fade
    col = _ramp(np.clip(heat * 1.1, 0, 1))
    if frame == 3:
        smoke = np.clip(1 - rr, 0, 1)
        col = col * 0.7 + np.array([70, 60, 60]) * 0.3
        alpha = np.maximum(alpha, smoke * 0.35)
    # Sparks flying out.
    img = Image.fromarray(np.dstack([col, alpha * 255]).clip(0, 255).astype(np.uint8), "RGBA")
    if frame >= 1:
        d = ImageDraw.Draw(img)
        srng = np.random.default_rng(seed + 5)
        for _ in range(10):
            ang = srng.uniform(0, 2 * math.pi)
            dist = min(15.0, radius * srng.uniform(0.9, 1.15))
            sx, sy = (16 + dist * math.cos(ang)) * SS, (16 + dist * math.sin(ang)) * SS
            s = SS * (1.1 - 0.2 * frame)
            d.ellipse([sx - s, sy - s, sx + s, sy + s], fill=(255, 230, 150, int(255 * fade)))
    # Keep everything inside the cell's inscribed circle.
    big = np.asarray(img).copy()
    big[..., 3] = (big[..., 3] * np.clip((15.2 - r) * SS / 2, 0, 1)).astype(np.uint8)
    return common.premultiplied_resize(Image.fromarray(big, "RGBA"), (CELL, CELL))


BANK = 0.5


def ship_cells():
    return [ship_cell(BANK), ship_cell(0.0), ship_cell(-BANK)]


def char_sheet():
    cells = ship_cells() + [rock_cell()] + [explosion_cell(i) for i in range(4)]
    sheet = Image.new("RGBA", (4 * CELL, 2 * CELL), (0, 0, 0, 0))
    for i, c in enumerate(cells):
        sheet.paste(c, ((i % 4) * CELL, (i // 4) * CELL))
    return sheet


ICON_SIZES = (32, 64, 128, 256)


def icon(px=32):
    """The straight ship on a dark rounded square, px pixels square (a
    multiple of 32: the 32-pixel design scaled up, drawn afresh at each size)."""
    k = px // 32
    big = Image.new("RGBA", (px * SS, px * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    d.rounded_rectangle([k * SS, k * SS, 31 * k * SS - 1, 31 * k * SS - 1], radius=7 * k * SS,
                        fill=(10, 16, 34, 255), outline=(40, 120, 140, 255), width=k * SS)
    bg = common.premultiplied_resize(big, (px, px))
    ship = ship_cell(0.0, px)
    # The ship slightly reduced so it sits inside the square's border.
    small = common.premultiplied_resize(ship, (28 * k, 28 * k))
    bg.alpha_composite(small, (2 * k, 2 * k))
    return bg


BOX_ICON = 32
BOX_ICON_COLOURS = {"question": ((70, 140, 235), (24, 70, 160)), "error": ((232, 72, 60), (150, 28, 24))}


def box_icon(kind):
    """The message box's question or error sign, BOX_ICON pixels square: a
    round disc lit from the upper left, with a white question mark or cross."""
    k = BOX_ICON * SS / 32
    n = BOX_ICON * SS
    light, dark = (np.array(c, dtype=np.float64) for c in BOX_ICON_COLOURS[kind])
    yy, xx = (np.mgrid[0:n, 0:n] + 0.5) / k - 16.0
    r = np.hypot(xx, yy)
    # Lighter towards the upper left, a darker rim.
    t = np.clip((xx + yy) / 30.0 + 0.5, 0, 1)
    col = light * (1 - t)[..., None] + dark * t[..., None]
    col *= (0.75 + 0.25 * np.clip((14.5 - r) / 1.5, 0, 1))[..., None]
    alpha = np.clip((15.0 - r) * k / 2 + 0.5, 0, 1)
    img = Image.fromarray(np.dstack([np.clip(col, 0, 255), alpha * 255]).astype(np.uint8), "RGBA")
    d = ImageDraw.Draw(img)
    white = (255, 255, 255, 255)

    def at(x, y):
        return ((x + 16) * k, (y + 16) * k)

    stroke = int(3.6 * k)
    if kind == "question":
        # The hook: most of a circle's upper part, then down to the stem.
        box = [*at(-5.5, -11), *at(5.5, 0)]
        d.arc(box, 180, 70, fill=white, width=stroke)
        d.line([at(1.9, -0.5), at(0, 2.6), at(0, 4.8)], fill=white, width=stroke, joint="curve")
        d.ellipse([*at(-2.1, 7.0), *at(2.1, 11.2)], fill=white)
    else:
        for a, b in (((-6, -6), (6, 6)), ((-6, 6), (6, -6))):
            d.line([at(*a), at(*b)], fill=white, width=stroke)
            for end in (a, b):
                x, y = at(*end)
                d.ellipse([x - stroke / 2, y - stroke / 2, x + stroke / 2, y + stroke / 2], fill=white)
    return common.premultiplied_resize(img, (BOX_ICON, BOX_ICON))


def main():
    common.save_game_png(char_sheet(), os.path.join(common.GRAPHICS, "char.png"))
    common.save_png(icon(), common.ICON)
    # The desktop's icon theme gets the larger sizes; the 32-pixel one is icon.png.
    for px in ICON_SIZES[1:]:
        common.save_png(icon(px), common.icon_path(px))
    for kind in BOX_ICON_COLOURS:
        common.save_png(box_icon(kind), os.path.join(common.BOX_ICONS, kind + ".png"))


if __name__ == "__main__":
    main()
