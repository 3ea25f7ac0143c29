"""The font the kit draws all its text with: a subset of M+ (M PLUS 1 Code,
fixed pitch, with kana and kanji) holding the printable ASCII range and every
other character that a string in the game's or the kit's code contains, so a
new text in the code only needs this script run again. Written as
assets/fonts/torvalen-text.otf with its licence beside it.

Source: Debian's fonts-mplus, under the SIL Open Font License 1.1, which
allows a modified subset to be embedded and redistributed under that licence;
the subset is renamed so that it is not taken for the original."""

import os
import re
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

SOURCE = "/usr/share/fonts/opentype/mplus/Mplus1Code-Medium.otf"
OUTPUT = os.path.join(ROOT, "assets", "fonts", "torvalen-text.otf")
FAMILY = "Torvalen Text"
# The ascent, which puts the baseline under a text's top-left corner, is
# IPAGothic's (1802/2048 em): the game is laid out for a font with its
# metrics, and with it the first row of ink stands within a pixel of where
# that font puts it at the sizes the game draws (text_position.py measures).
ASCENT = 880
# Code whose strings can be drawn: the game's texts and the kit's boxes.
TEXT_SOURCES = ["game", "kit"]
STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def drawn_characters():
    """Printable ASCII and every non-ASCII character inside a string literal."""
    characters = {chr(c) for c in range(0x20, 0x7F)}
    for folder in TEXT_SOURCES:
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(ROOT, folder, name), encoding="utf-8") as f:
                for literal in STRING.findall(f.read()):
                    characters.update(c for c in literal if ord(c) > 0x7E)
    return characters


def main():
    characters = drawn_characters()
    # The source's time stamps are kept, so a rerun gives the same bytes.
    font = TTFont(SOURCE, recalcTimestamp=False)
    missing = sorted(c for c in characters if ord(c) not in font.getBestCmap())
    if missing:
        sys.exit("the source font lacks: " + " ".join("U+%04X" % ord(c) for c in missing))
    options = subset.Options()
    options.name_IDs = [0, 1, 2, 3, 4, 5, 6, 13, 14]
    options.name_languages = [0x409]
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=[ord(c) for c in characters])
    subsetter.subset(font)

    font["hhea"].ascent = ASCENT
    font["OS/2"].sTypoAscender = ASCENT

    # Same copyright and licence records, a name of its own (OFL: a modified
    # version is not to be presented under the original's name).
    names = font["name"]
    postscript = FAMILY.replace(" ", "") + "-Medium"
    for record in list(names.names):
        if record.nameID in (1, 4):
            names.setName(FAMILY if record.nameID == 1 else FAMILY + " Medium",
                          record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 2:
            names.setName("Regular", 2, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 3:
            names.setName("1.006;" + postscript, 3,
                          record.platformID, record.platEncID, record.langID)
        elif record.nameID == 6:
            names.setName(postscript, 6, record.platformID, record.platEncID, record.langID)
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [postscript]
        top = cff.topDictIndex[0]
        top.FullName = FAMILY + " Medium"
        top.FamilyName = FAMILY
    os.makedirs(os.path.dirname(OUTPUT), exist_ok=True)
    font.save(OUTPUT, reorderTables=True)
    print("%s: %d characters, %d bytes" % (os.path.relpath(OUTPUT, ROOT), len(characters), os.path.getsize(OUTPUT)))


if __name__ == "__main__":
    main()
