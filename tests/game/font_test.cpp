// Every text the game shows in a box is drawn with the kit's own font: each
// of its characters must be in it (tools/assets/font.py makes the font from
// the strings in the code; a text added without running it again shows here).
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/game.h"
#include "kit/kit_internal.h"

static std::vector<uint32_t> CodePoints(const char* text)
{
    std::vector<uint32_t> points;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        int length = *p < 0x80 ? 1 : *p < 0xE0 ? 2
                                 : *p < 0xF0   ? 3
                                               : 4;
        uint32_t point = length == 1 ? *p : *p & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            point = point << 6 | (p[i] & 0x3F);
        }
        points.push_back(point);
        p += length;
    }
    return points;
}

TEST(Font, HoldsEveryCharacterOfTheBoxesAndPrintableAscii)
{
    ASSERT_EQ(TTF_Init(), 0);
    TTF_Font* font = KitOpenFont(16);
    ASSERT_NE(font, nullptr);
    std::vector<uint32_t> wanted;
    for (const char* text : {FullScreenQuestion, FullScreenQuestionCaption, LoadFailureText, LoadFailureCaption}) {
        for (uint32_t point : CodePoints(text)) {
            wanted.push_back(point);
        }
    }
    for (uint32_t point = 0x20; point < 0x7F; ++point) {
        wanted.push_back(point);
    }
    for (uint32_t point : wanted) {
        EXPECT_TRUE(TTF_GlyphIsProvided32(font, point)) << "U+" << std::hex << point;
    }
    TTF_CloseFont(font);
    TTF_Quit();
}
