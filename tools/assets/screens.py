"""Full pictures and text sprites: background, frame, title, messages, numbers."""

import math
import os

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

import common
import sprites
from common import SS

SPACE = np.array([3.0, 5.0, 14.0])


def periodic_noise(rng, h, w, power):
    """Noise that tiles in both directions: white noise shaped in the
    frequency domain, so the inverse transform is periodic by construction."""
    spec = np.fft.fft2(rng.standard_normal((h, w)))
    fy = np.fft.fftfreq(h)[:, None] * h
    fx = np.fft.fftfreq(w)[None, :] * w
    # Frequencies counted in cycles per picture side, scaled to one common
    # unit so that features come out round although the picture is tall.
    f = np.hypot(fx / w, fy / h) * 384
    f[0, 0] = 1
    field = np.real(np.fft.ifft2(spec / f ** power))
    field -= field.mean()
    return field / np.abs(field).max()


def star_layer(rng, h, w, count, wrap, bright=1.0):
    """Stars as small Gaussian dots; with wrap their light wraps round the edges."""
    img = np.zeros((h, w, 3))
    tints = np.array([[1.0, 1.0, 1.0], [0.75, 0.85, 1.0], [1.0, 0.9, 0.75], [0.8, 1.0, 1.0]])
    for _ in range(count):
        x, y = rng.uniform(0, w), rng.uniform(0, h)
        size = rng.choice([0.45, 0.55, 0.7, 0.9, 1.3], p=[0.35, 0.3, 0.2, 0.1, 0.05])
        lum = rng.uniform(0.25, 1.0) * bright * (0.6 + size * 0.5)
        tint = tints[rng.integers(len(tints))]
        r = int(math.ceil(size * 4)) + (4 if size > 1 else 0)
        ys = np.arange(int(y) - r, int(y) + r + 1)
        xs = np.arange(int(x) - r, int(x) + r + 1)
        dy = (ys + 0.5 - y)[:, None]
        dx = (xs + 0.5 - x)[None, :]
        g = np.exp(-(dx ** 2 + dy ** 2) / (2 * size ** 2))
        if size > 1:
            # The brightest stars get a faint cross of light.
            g += 0.25 * np.exp(-np.abs(dx) / 2.5 - dy ** 2 / 0.3) + 0.25 * np.exp(-np.abs(dy) / 2.5 - dx ** 2 / 0.3)
        val = g[..., None] * tint * lum * 255
        if wrap:
            img[np.ix_(ys % h, xs % w)] += val
        else:
            ok_y = (ys >= 0) & (ys < h)
            ok_x = (xs >= 0) & (xs < w)
            img[np.ix_(ys[ok_y], xs[ok_x])] += val[ok_y][:, ok_x]
    return img


def space(h, w, seed, wrap, nebula_strength=1.0, stars=450):
    rng = np.random.default_rng(seed)
    n1 = periodic_noise(rng, h, w, 1.6)
    n2 = periodic_noise(rng, h, w, 1.2)
    n3 = periodic_noise(rng, h, w, 2.2)
    img = np.broadcast_to(SPACE, (h, w, 3)).copy()
    # Two thin clouds of gas, violet and teal, kept dim.
    violet = np.clip(n1 * 1.4 + n2 * 0.3, 0, 1) ** 1.5
    teal = np.clip(n3 * 1.5 - 0.1 + n2 * 0.2, 0, 1) ** 1.6
    img += violet[..., None] * np.array([34.0, 14.0, 48.0]) * nebula_strength
    img += teal[..., None] * np.array([6.0, 30.0, 40.0]) * nebula_strength
    img += star_layer(rng, h, w, stars, wrap)
    return np.clip(img, 0, 255)


def background():
    return Image.fromarray(space(896, 384, 2024, True).astype(np.uint8), "RGB")


# Colours of the panel and its labels.
PANEL_TOP = np.array([22.0, 30.0, 52.0])
PANEL_BOTTOM = np.array([10.0, 14.0, 28.0])
TEAL = (90, 220, 230)
LABEL = (130, 200, 215)
WELL = (3, 5, 12)
RIM = (50, 150, 170)


def _bevel(d, box, light, dark, width=1):
    x0, y0, x1, y1 = box
    for i in range(width):
        d.line([(x0 + i, y1 - i), (x0 + i, y0 + i), (x1 - i, y0 + i)], fill=light)
        d.line([(x0 + i, y1 - i), (x1 - i, y1 - i), (x1 - i, y0 + i)], fill=dark)


def _well(d, box):
    """A sunken dark box for a value the game prints."""
    d.rounded_rectangle(box, radius=4, fill=WELL, outline=(60, 80, 110), width=1)


def frame():
    w, h = 640, 480
    t = np.linspace(0, 1, h)[:, None, None]
    grad = PANEL_TOP * (1 - t) + PANEL_BOTTOM * t
    # A faint brushed texture so the panel does not look flat.
    rng = np.random.default_rng(5)
    grain = rng.standard_normal((h, 1, 1)) * 1.2 + rng.standard_normal((h, w, 1)) * 0.8
    rgb = np.clip(np.broadcast_to(grad, (h, w, 3)) + grain, 0, 255).astype(np.uint8)
    img = Image.fromarray(rgb, "RGB").convert("RGBA")
    d = ImageDraw.Draw(img)

    # Left strip: plain dark where the progress line and marker are drawn.
    d.rectangle([0, 0, 31, h - 1], fill=(8, 11, 22, 255))
    d.line([(28, 0), (28, h - 1)], fill=(30, 44, 70, 255))
    d.line([(29, 0), (29, h - 1)], fill=(46, 70, 100, 255))
    d.line([(30, 0), (30, h - 1)], fill=RIM + (255,))
    d.line([(31, 0), (31, h - 1)], fill=(12, 30, 40, 255))
    for y in range(0, h, 48):
        d.line([(2, y), (6, y)], fill=(40, 60, 90, 255))
        d.line([(26, y), (27, y)], fill=(40, 60, 90, 255))

    # Right panel edge next to the play field.
    d.line([(416, 0), (416, h - 1)], fill=(12, 30, 40, 255))
    d.line([(417, 0), (417, h - 1)], fill=RIM + (255,))
    d.line([(418, 0), (418, h - 1)], fill=(46, 70, 100, 255))
    d.line([(419, 0), (419, h - 1)], fill=(30, 44, 70, 255))

    # Game name at the top of the panel.
    name = common.gradient_text((w, 60), (528, 30), "TORVALEN", common.font(common.BOLD, 26),
                                (230, 255, 255), (60, 190, 210), (4, 10, 24), 2,
                                glow=(40, 160, 200), glow_radius=4, anchor="mm")
    img.alpha_composite(name, (0, 0))
    d.line([(432, 50), (624, 50)], fill=(50, 80, 110, 255))

    label = common.font(common.BOLD, 14)
    # Scores: the game prints 8 digits at 16 px from x 540.
    _well(d, (534, 60, 636, 83))
    _well(d, (534, 90, 636, 113))
    d.text((440, 72), "SCORE", font=label, fill=LABEL, anchor="lm")
    d.text((440, 102), "GRAZE", font=label, fill=LABEL, anchor="lm")
    # Lives: up to three 32 px ship icons from x 540, y 120.
    _well(d, (534, 117, 636, 155))
    d.text((440, 136), "LIVES", font=label, fill=LABEL, anchor="lm")
    # Time: red digits 42 px tall from (450, 180), about 150 px wide.
    d.text((440, 164), "TIME", font=label, fill=LABEL, anchor="lm")
    _well(d, (440, 174, 636, 228))

    # Key guide in the lower half.
    d.line([(432, 262), (624, 262)], fill=(50, 80, 110, 255))
    small = common.font(common.SANS, 13)
    keys = [("\u2190\u2191\u2192\u2193", "move"), ("SHIFT", "slow"), ("ESC", "quit")]
    for i, (k, what) in enumerate(keys):
        y = 290 + i * 26
        d.rounded_rectangle((440, y - 10, 500, y + 10), radius=4, fill=(30, 42, 70), outline=(80, 110, 150))
        d.text((470, y), k, font=small, fill=(220, 235, 245), anchor="mm")
        d.text((512, y), what, font=small, fill=LABEL, anchor="lm")
    d.line([(432, 370), (624, 370)], fill=(50, 80, 110, 255))
    # The ship as a badge at the bottom.
    badge = sprites.ship_cell(0.0, 64)
    glow = Image.new("RGBA", (96, 96), (0, 0, 0, 0))
    ImageDraw.Draw(glow).ellipse((18, 18, 78, 78), fill=(40, 140, 170, 90))
    glow = glow.filter(ImageFilter.GaussianBlur(10))
    img.alpha_composite(glow, (480, 376))
    img.alpha_composite(badge, (496, 392))

    # The play field shows through: columns 32..415 fully transparent.
    a = np.asarray(img).copy()
    a[:, 32:416, :] = 0
    return Image.fromarray(a, "RGBA")


def title():
    w, h = 640, 480
    sky = space(h, w, 77, False, nebula_strength=2.2, stars=700)
    img = Image.fromarray(sky.astype(np.uint8), "RGB").convert("RGBA")
    # Rocks drifting round the edges, some large and near, some small and far.
    rng = np.random.default_rng(31)
    for x, y, size, seed in ((70, 90, 72, 3), (560, 70, 56, 9), (520, 330, 96, 4),
                             (110, 360, 48, 12), (600, 420, 40, 14), (330, 420, 30, 21),
                             (260, 40, 26, 17), (40, 250, 34, 19)):
        rock = sprites.rock_cell(seed, size)
        rock = rock.rotate(float(rng.uniform(0, 360)), resample=Image.BICUBIC)
        img.alpha_composite(rock, (x - size // 2, y - size // 2))
    # The ship, large, climbing with a glow under it.
    glow = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    ImageDraw.Draw(glow).ellipse((250, 250, 390, 420), fill=(40, 170, 200, 70))
    glow = glow.filter(ImageFilter.GaussianBlur(30))
    img.alpha_composite(glow)
    ship = sprites.ship_cell(-0.25, 128)
    img.alpha_composite(ship, (256, 260))

    name = common.gradient_text((w, h), (320, 120), "TORVALEN", common.font(common.BOLD, 92),
                                (235, 255, 255), (40, 170, 200), (2, 8, 22), 4,
                                glow=(30, 140, 200), glow_radius=10, anchor="mm")
    img.alpha_composite(name)
    d = ImageDraw.Draw(img)
    d.text((320, 180), "dodge the rocks  \u00b7  graze them for points", font=common.font(common.SANS, 17),
           fill=(150, 200, 215), anchor="mm")
    prompt = common.gradient_text((w, h), (320, 418), "PRESS ENTER OR SPACE", common.font(common.BOLD, 28),
                                  (255, 245, 200), (255, 190, 80), (30, 12, 0), 3,
                                  glow=(200, 110, 20), glow_radius=6, anchor="mm")
    img.alpha_composite(prompt)
    d.text((320, 455), "\u2190 \u2191 \u2192 \u2193  move     SHIFT  slow     ESC  quit",
           font=common.font(common.SANS, 16), fill=(200, 220, 235), anchor="mm",
           stroke_width=2, stroke_fill=(0, 0, 0))
    return img.convert("RGB")


def _fit_font(pattern, text, max_w, start):
    size = start
    while size > 8:
        f = common.font(pattern, size)
        x0, _, x1, _ = f.getbbox(text)
        if x1 - x0 <= max_w:
            return f
        size -= 1
    return common.font(pattern, 8)


def messages():
    w, h = 317, 64
    sheet = Image.new("RGBA", (w, 3 * h), (0, 0, 0, 0))
    big_w, big_h = w * SS, h * SS
    hot = ((255, 250, 220), (255, 150, 40), (40, 8, 0), (255, 90, 20))
    cold = ((250, 250, 255), (230, 40, 60), (30, 0, 8), (220, 30, 60))
    for i, (text, (top, bottom, outline, glow)) in enumerate((("TIME UP", hot), ("GAME OVER", cold))):
        f = _fit_font(common.BOLD, text, (w - 16) * SS, 52 * SS)
        layer = common.gradient_text((big_w, big_h), (big_w // 2, big_h // 2), text, f,
                                     top, bottom, outline, 3 * SS, glow=glow, glow_radius=5 * SS,
                                     anchor="mm")
        sheet.alpha_composite(common.premultiplied_resize(layer, (w, h)), (0, i * h))
    # Caption of the total: left-aligned in the strip's upper rows, since on one
    # result screen the digits overlap the strip's bottom rows.
    f = common.font(common.BOLD, 30 * SS)
    layer = common.gradient_text((big_w, big_h), (3 * SS, 22 * SS), "TOTAL SCORE", f,
                                 (255, 255, 255), (120, 220, 235), (0, 12, 24), 3 * SS,
                                 glow=(30, 140, 200), glow_radius=3 * SS, anchor="lm")
    cap = common.premultiplied_resize(layer, (w, h))
    a = np.asarray(cap).copy()
    a[48:, :, :] = 0
    sheet.alpha_composite(Image.fromarray(a, "RGBA"), (0, 2 * h))
    return sheet


def numbers():
    cw, ch = 24, 40
    f = common.font(common.BOLD, 200)
    masks = []
    for digit in "0123456789":
        m = Image.new("L", (200, 260), 0)
        ImageDraw.Draw(m).text((100, 130), digit, font=f, fill=255, anchor="mm")
        masks.append(m)
    # One box for all digits so they share a baseline and a height.
    boxes = [m.getbbox() for m in masks]
    top = min(b[1] for b in boxes)
    bottom = max(b[3] for b in boxes)
    width = max(b[2] - b[0] for b in boxes)
    inner_w, inner_h = (cw - 6) * SS, (ch - 6) * SS
    sheet = Image.new("RGBA", (cw * 10, ch), (0, 0, 0, 0))
    for i, m in enumerate(masks):
        b = boxes[i]
        cx = (b[0] + b[2]) / 2
        crop = m.crop((int(cx - width / 2), top, int(cx - width / 2) + width, bottom))
        glyph = crop.resize((inner_w, inner_h), Image.LANCZOS)
        mask = Image.new("L", (cw * SS, ch * SS), 0)
        mask.paste(glyph, (3 * SS, 3 * SS))
        outline = mask.filter(ImageFilter.MaxFilter(2 * 2 * SS + 1))
        hgt = np.linspace(0, 1, ch * SS)[:, None]
        # Pale gold at the top, pale cyan below: light on any background.
        fill = np.stack([255 - hgt * 70, 250 - hgt * 20, 210 + hgt * 45], axis=-1)
        fill = np.broadcast_to(fill, (ch * SS, cw * SS, 3))
        out = Image.new("RGBA", (cw * SS, ch * SS), (6, 10, 28, 0))
        out.putalpha(outline)
        face = Image.fromarray(np.dstack([fill.clip(0, 255), np.asarray(mask)]).astype(np.uint8), "RGBA")
        out = Image.alpha_composite(out, face)
        sheet.alpha_composite(common.premultiplied_resize(out, (cw, ch)), (i * cw, 0))
    return sheet


def main():
    g = common.GRAPHICS
    common.save_game_png(background(), os.path.join(g, "background.png"))
    common.save_game_png(frame(), os.path.join(g, "frame.png"))
    common.save_game_png(title(), os.path.join(g, "title.png"))
    common.save_game_png(messages(), os.path.join(g, "messages.png"))
    common.save_game_png(numbers(), os.path.join(g, "numbers.png"))


if __name__ == "__main__":
    main()
