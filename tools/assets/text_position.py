"""Where text stands: the first row and column of ink of each text the game
draws, at the sizes it draws them, with the text's cell put at (0, 0) (its
top at the font's ascent above the baseline), drawn without anti-aliasing.

The game is laid out for a fixed-pitch Japanese system font whose metrics
IPAGothic (Debian's fonts-ipafont-gothic) has. This script measures
IPAGothic, and the kit's own font (assets/fonts/torvalen-text.otf) beside
it, through FreeType as SDL_ttf uses it; tests/kit/draw_test.cpp keeps
IPAGothic's numbers and holds the kit's drawn text to them within a pixel.
font.py gives the kit's font IPAGothic's ascent for that.

    /usr/bin/python3 tools/assets/text_position.py
"""

import os
import sys

from fontTools.ttLib import TTFont
from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
IPA_GOTHIC = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"
KIT_FONT = os.path.join(ROOT, "assets", "fonts", "torvalen-text.otf")
# The head-up display's texts: scores at 16 pixels, the time at 42.
TEXTS = [(16, "00000000"), (16, "0123456789"), (42, "2:59:98"), (42, "0123456789"), (42, ":")]
MARGIN = 8


def first_ink(path, size, text):
    """(row, column) of the first ink, relative to the cell's top-left."""
    font = ImageFont.truetype(path, size)
    width = int(font.getlength(text)) + 2 * MARGIN
    picture = Image.new("1", (width, 2 * size + 2 * MARGIN), 0)
    draw = ImageDraw.Draw(picture)
    draw.fontmode = "1"
    draw.text((MARGIN, MARGIN), text, font=font, fill=1, anchor="la")
    left, top, _, _ = picture.getbbox()
    return top - MARGIN, left - MARGIN


def ascent(path):
    font = TTFont(path)
    return font["hhea"].ascent / font["head"].unitsPerEm


def main():
    if not os.path.exists(IPA_GOTHIC):
        sys.exit("no %s: tools/setup.sh --assets installs it" % IPA_GOTHIC)
    print("ascent: IPAGothic %.4f em, the kit's font %.4f em" % (ascent(IPA_GOTHIC), ascent(KIT_FONT)))
    print("%-5s %-12s %-16s %-16s" % ("size", "text", "IPAGothic", "the kit's font"))
    worst = 0
    for size, text in TEXTS:
        reference = first_ink(IPA_GOTHIC, size, text)
        ours = first_ink(KIT_FONT, size, text)
        worst = max(worst, abs(reference[0] - ours[0]))
        print("%-5d %-12s row %2d col %2d    row %2d col %2d" % (size, '"%s"' % text, *reference, *ours))
    print("\nFor tests/kit/draw_test.cpp (size, text, row, column):")
    for size, text in TEXTS:
        print('        {%d, "%s", %d, %d},' % (size, text, *first_ink(IPA_GOTHIC, size, text)))
    print("\nfirst rows of ink at most %d pixel(s) apart" % worst)


if __name__ == "__main__":
    main()
