"""Preview pictures for the docs: a contact sheet of every image and cell, and
mock-ups of a play frame and both result screens, composed from the asset
files the way the game places them."""

import math
import os

from PIL import Image, ImageDraw

import common

RUN_FRAMES = 10800


def load(name):
    return Image.open(os.path.join(common.GRAPHICS, name)).convert("RGBA")


def cells(img, cols, rows, w, h):
    return [img.crop(((i % cols) * w, (i // cols) * h, (i % cols + 1) * w, (i // cols + 1) * h))
            for i in range(cols * rows)]


def checkerboard(w, h, step=8):
    board = Image.new("RGBA", (w, h), (92, 92, 100, 255))
    d = ImageDraw.Draw(board)
    for y in range(0, h, step):
        for x in range(0, w, step):
            if (x // step + y // step) % 2:
                d.rectangle([x, y, x + step - 1, y + step - 1], fill=(140, 140, 150, 255))
    return board


def on_checker(img, scale):
    big = img.resize((img.width * scale, img.height * scale), Image.NEAREST)
    board = checkerboard(big.width, big.height, 4 * scale if scale > 1 else 8)
    board.alpha_composite(big)
    return board


def contact_sheet():
    label = common.font(common.BOLD, 14)
    sheet = Image.new("RGBA", (1420, 1480), (24, 26, 34, 255))
    d = ImageDraw.Draw(sheet)

    def put(img, xy, text):
        sheet.alpha_composite(img, xy)
        d.text((xy[0], xy[1] - 18), text, font=label, fill=(230, 230, 240))

    put(load("title.png"), (20, 30), "title.png 640x480 (opaque)")
    put(on_checker(load("frame.png"), 1), (680, 30), "frame.png 640x480 (checkerboard = transparent)")
    bg = load("background.png")
    # Two copies, one under the other, at half size: the seam must not show.
    stacked = Image.new("RGBA", (bg.width, bg.height * 2))
    stacked.paste(bg, (0, 0))
    stacked.paste(bg, (0, bg.height))
    put(stacked.resize((192, 896)), (20, 560), "background.png x2, 1/2")
    char = cells(load("char.png"), 4, 2, 32, 32)
    names = ["ship left", "ship", "ship right", "rock", "boom 1", "boom 2", "boom 3", "boom 4"]
    for i, c in enumerate(char):
        put(on_checker(c, 4), (260 + (i % 4) * 150, 560 + (i // 4) * 160), f"char {i}: {names[i]}")
    # The rock turned as the game turns it: nothing may be cut off at the corners.
    rock = char[3]
    for j, deg in enumerate((0, 30, 45, 60, 90)):
        put(on_checker(rock.rotate(-deg, resample=Image.BICUBIC), 2), (920 + j * 86, 560), f"{deg}\u00b0")
    d.text((920, 630), "rock cell turned as drawn", font=label, fill=(230, 230, 240))
    put(on_checker(load("numbers.png"), 2), (920, 700), "numbers.png x2")
    for i, c in enumerate(cells(load("numbers.png"), 10, 1, 24, 40)):
        put(on_checker(c, 3), (920 + (i % 5) * 86, 810 + (i // 5) * 140), f"digit {i}")
    put(on_checker(load("messages.png"), 2), (260, 900), "messages.png x2: strips 0, 1, 2 (317x64 each)")
    icon = Image.open(common.ICON).convert("RGBA")
    put(on_checker(icon, 4), (920, 1120), "icon.png x4")
    put(on_checker(icon, 1), (1070, 1120), "x1")
    return sheet.convert("RGB")


def hud_fonts():
    return common.font(common.GOTHIC, 16), common.font(common.GOTHIC, 42)


def draw_rotated(screen, cell, cx, cy, scale, angle):
    """Like the game's rotated draw: centred, scaled, positive angle clockwise."""
    img = cell
    if scale != 1:
        img = cell.resize((round(cell.width * scale), round(cell.height * scale)), Image.BICUBIC)
    img = img.rotate(-math.degrees(angle), resample=Image.BICUBIC, expand=True)
    screen.alpha_composite(img, (round(cx - img.width / 2), round(cy - img.height / 2)))


def clip_paste(screen, img, x, y):
    """Paste with clipping at the screen's edges, like the game's draws."""
    box = (max(0, -x), max(0, -y), min(img.width, screen.width - x), min(img.height, screen.height - y))
    if box[0] < box[2] and box[1] < box[3]:
        screen.alpha_composite(img.crop(box), (x + box[0], y + box[1]))


def draw_hud(screen, frame_counter, time_score, graze_score, lives):
    char = cells(load("char.png"), 4, 2, 32, 32)
    small, large = hud_fonts()
    screen.alpha_composite(load("frame.png"))
    d = ImageDraw.Draw(screen)
    d.text((540, 64), "%08d" % time_score, font=small, fill=(255, 255, 255))
    d.text((540, 94), "%08d" % graze_score, font=small, fill=(255, 255, 255))
    r = RUN_FRAMES - frame_counter
    d.text((450, 180), "%d:%02d:%02d" % (r // 3600, r % 3600 // 60, r % 60 * 100 // 60),
           font=large, fill=(255, 0, 0))
    d.line([(16, 0), (16, 480)], fill=(255, 255, 0))
    draw_rotated(screen, char[1], 16, (1 - frame_counter / RUN_FRAMES) * 480, 0.5, 0)
    for i in range(lives):
        screen.alpha_composite(char[1], (540 + 32 * i, 120))


ROCKS = [(120, 80, 0.4), (300, 150, 1.3), (250, 330, 2.2), (60, 250, 0.9), (380, 40, 3.0),
         (410, 300, 1.7), (185, 420, 0.2), (340, 470, 2.6)]


def play_field(screen, scroll):
    """The background as the game draws it at scroll offset `scroll`."""
    bg = load("background.png")
    clip_paste(screen, bg, 32, scroll)
    if scroll > 0:
        clip_paste(screen, bg.crop((0, 896 - scroll, 384, 896)), 32, 0)


def mock_play():
    char = cells(load("char.png"), 4, 2, 32, 32)
    screen = Image.new("RGBA", (640, 480), (0, 0, 0, 255))
    play_field(screen, 300)
    clip_paste(screen, char[0], 200 - 16, 380 - 16)
    for x, y, a in ROCKS:
        draw_rotated(screen, char[3], x, y, 1, a)
    draw_hud(screen, 3000, 150050, 4500, 2)
    return screen.convert("RGB")


def draw_score(screen, total, x, y):
    digits = cells(load("numbers.png"), 10, 1, 24, 40)
    for i, ch in enumerate("%08d" % total):
        clip_paste(screen, digits[ord(ch) - 48], x + 24 * i, y)


def mock_timeup():
    screen = Image.new("RGBA", (640, 480), (0, 0, 0, 255))
    msgs = load("messages.png")
    screen.alpha_composite(msgs.crop((0, 0, 317, 64)), (66, 100))
    screen.alpha_composite(msgs.crop((0, 128, 317, 192)), (66, 175))
    draw_score(screen, 540050 + 12750, 400, 175)
    return screen.convert("RGB")


def mock_livesgone():
    char = cells(load("char.png"), 4, 2, 32, 32)
    screen = Image.new("RGBA", (640, 480), (0, 0, 0, 255))
    clip_paste(screen, char[5], 230 - 16, 300 - 16)
    for x, y, a in ROCKS:
        draw_rotated(screen, char[3], x, y + 20, 1, a + 0.5)
    draw_hud(screen, 6210, 310550, 7250, 0)
    msgs = load("messages.png")
    screen.alpha_composite(msgs.crop((0, 64, 317, 128)), (66, 100))
    screen.alpha_composite(msgs.crop((0, 128, 317, 192)), (90, 175))
    draw_score(screen, 310550 + 7250, 164, 230)
    return screen.convert("RGB")


def main():
    d = common.DOCS
    common.save_png(contact_sheet(), os.path.join(d, "assets.png"))
    common.save_png(mock_play(), os.path.join(d, "mockup-play.png"))
    common.save_png(mock_timeup(), os.path.join(d, "mockup-timeup.png"))
    common.save_png(mock_livesgone(), os.path.join(d, "mockup-livesgone.png"))


if __name__ == "__main__":
    main()
