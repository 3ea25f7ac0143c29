// The scrolling play field and the head-up display.
#include <gtest/gtest.h>

#include "game_test_support.h"

namespace {

TEST(RemainingTime, TextFields)
{
    const struct {
        int frames;
        RemainingTime time;
    } cases[] = {
        {0, {3, 0, 0}}, {1, {2, 59, 98}}, {2, {2, 59, 96}}, {59, {2, 59, 1}}, {5400, {1, 30, 0}}, {10740, {0, 1, 0}}, {10799, {0, 0, 1}}, {10800, {0, 0, 0}}, {10801, {0, 0, 0}},  // the run's last frame does not read below zero
    };
    for (const auto& c : cases) {
        const RemainingTime time = RemainingTimeAt(c.frames);
        EXPECT_EQ(time.minutes, c.time.minutes) << c.frames;
        EXPECT_EQ(time.seconds, c.time.seconds) << c.frames;
        EXPECT_EQ(time.hundredths, c.time.hundredths) << c.frames;
    }
}

TEST(ProgressMarker, ClimbsFromTheBottomToTheTop)
{
    EXPECT_EQ(ProgressMarkerY(0), 480.0f);
    EXPECT_EQ(ProgressMarkerY(5400), 240.0f);
    EXPECT_EQ(ProgressMarkerY(10800), 0.0f);
    EXPECT_FLOAT_EQ(ProgressMarkerY(2700), 360.0f);
    EXPECT_LT(ProgressMarkerY(10801), 0.0f);
}

// The head-up display's places on the screen, as its layout sets them.
constexpr Rect TimeScoreLine = {540, 64, 100, 30};   // text top-left (540, 64), down to the next line
constexpr Rect GrazeScoreLine = {540, 94, 100, 26};  // text top-left (540, 94), down to the lives
constexpr Rect TimeLine = {450, 180, 190, 60};       // text top-left (450, 180), size 42
constexpr int LivesX = 540, LivesY = 120, LifeIconStep = 32, IconSize = 32;
constexpr int ProgressX = 16, MarkerHalf = 8;  // the marker: the 32x32 ship cell at half size
constexpr uint32_t White = 0xFFFFFF, Red = 0xFF0000, Yellow = 0xFFFF00;

// How the default font sets a text at a size: where the ink of `text` drawn
// at (0, 0) lies, and the advance of one character (the font is fixed-pitch).
struct TextMetrics {
    Rect ink;
    int advance;
};

TextMetrics MeasureText(const char* text, int size)
{
    const Color white = MakeColor(255, 255, 255);
    SetFontSize(size);
    ClearDrawTarget();
    DrawFormattedText(100, 100, white, "%s", text);
    const Rect ink = InkBox(ReadScreen(), {0, 0, ScreenWidth, ScreenHeight}, White);
    ClearDrawTarget();
    DrawFormattedText(100, 100, white, " %s", text);
    const Rect shifted = InkBox(ReadScreen(), {0, 0, ScreenWidth, ScreenHeight}, White);
    SetFontSize(16);
    ClearDrawTarget();
    return {{ink.x - 100, ink.y - 100, ink.width, ink.height}, shifted.x - ink.x};
}

std::vector<uint32_t> HudScreen(int frames, int timeScore, int grazeScore, int lives)
{
    frameCounter = frames;
    Player ship = {};
    ship.timeScore = timeScore;
    ship.grazeScore = grazeScore;
    ship.lives = lives;
    ClearDrawTarget();
    DrawHud(ship);
    return ReadScreen();
}

TEST(DrawHud, TextsStandAtTheirPlacesInTheirColours)
{
    // Each text's ink, found by its colour in its line, is where the text set
    // with its top-left at the line's corner puts it.
    const struct {
        const char* name;
        int frames, timeScore, grazeScore;
        Rect line;
        uint32_t colour;
        int size;
        const char* text;
    } cases[] = {
        {"time score", 1, 50, 0, TimeScoreLine, White, 16, "00000050"},
        {"time score, nine digits", 1, 100000000, 0, TimeScoreLine, White, 16, "100000000"},
        {"graze score", 5400, 123, 4500, GrazeScoreLine, White, 16, "00004500"},
        {"time, first frame", 1, 0, 0, TimeLine, Red, 42, "2:59:98"},
        {"time, half way", 5400, 0, 0, TimeLine, Red, 42, "1:30:00"},
        {"time, last frame", 10801, 540050, 0, TimeLine, Red, 42, "0:00:00"},
    };
    for (const auto& c : cases) {
        const Rect set = MeasureText(c.text, c.size).ink;
        const Rect ink = InkBox(HudScreen(c.frames, c.timeScore, c.grazeScore, 3), c.line, c.colour);
        EXPECT_EQ(ink.x, c.line.x + set.x) << c.name;
        EXPECT_EQ(ink.y, c.line.y + set.y) << c.name;
        EXPECT_EQ(ink.width, set.width) << c.name;
        EXPECT_EQ(ink.height, set.height) << c.name;
    }
}

TEST(DrawHud, EachDigitHasItsOwnCell)
{
    // A change of one character changes pixels only in that character's cell
    // of its line: eight digits with leading zeros, the time as m:ss:hh. Left
    // of the play field the progress marker moves with the frame.
    const int scoreAdvance = MeasureText("0", 16).advance;
    const int timeAdvance = MeasureText("0", 42).advance;
    ASSERT_GT(scoreAdvance, 0);
    ASSERT_GT(timeAdvance, 0);
    const struct {
        const char* name;
        int frames[2], timeScore[2], grazeScore[2];
        Rect line;
        int advance, cell;
    } cases[] = {
        {"time score, last digit", {1, 1}, {0, 1}, {0, 0}, TimeScoreLine, scoreAdvance, 7},
        {"time score, first digit", {1, 1}, {0, 10000000}, {0, 0}, TimeScoreLine, scoreAdvance, 0},
        {"time score, ninth digit", {1, 1}, {10000000, 100000000}, {0, 0}, TimeScoreLine, scoreAdvance, 8},
        {"graze score, fourth digit", {1, 1}, {0, 0}, {0, 40000}, GrazeScoreLine, scoreAdvance, 3},
        {"hundredths, units", {1, 2}, {0, 0}, {0, 0}, TimeLine, timeAdvance, 6},  // 2:59:98, 2:59:96
        {"seconds, units", {1, 61}, {0, 0}, {0, 0}, TimeLine, timeAdvance, 3},    // 2:59:98, 2:58:98
        {"minutes", {1, 3601}, {0, 0}, {0, 0}, TimeLine, timeAdvance, 0},         // 2:59:98, 1:59:98
    };
    for (const auto& c : cases) {
        const std::vector<uint32_t> a = HudScreen(c.frames[0], c.timeScore[0], c.grazeScore[0], 3);
        const std::vector<uint32_t> b = HudScreen(c.frames[1], c.timeScore[1], c.grazeScore[1], 3);
        const Rect cell = {c.line.x + c.cell * c.advance, c.line.y, c.advance, c.line.height};
        EXPECT_GT(CountChanged(a, b, cell.x, cell.y, cell.width, cell.height), 0) << c.name;
        EXPECT_EQ(CountChanged(a, b, 32, 0, ScreenWidth - 32, ScreenHeight),
                  CountChanged(a, b, cell.x, cell.y, cell.width, cell.height))
            << c.name;
    }
}

TEST(DrawHud, OneIconPerLife)
{
    // Each life adds one ship cell at its place: what it changes is exactly
    // the cell's drawn pixels, set with the cell's top-left at the icon's corner.
    ClearDrawTarget();
    DrawImage(100, 100, CharCells[1], 1);
    const std::vector<uint32_t> alone = ReadScreen();
    ClearDrawTarget();
    const std::vector<uint32_t> cleared = ReadScreen();
    const Rect cellInk = ChangedBox(cleared, alone);
    ASSERT_GT(cellInk.width, 0);
    std::vector<std::vector<uint32_t>> screens;
    for (int lives = 0; lives <= 3; ++lives) {
        screens.push_back(HudScreen(100, 0, 0, lives));
    }
    for (int lives = 1; lives <= 3; ++lives) {
        const Rect icon = ChangedBox(screens[lives - 1], screens[lives]);
        const int iconX = LivesX + LifeIconStep * (lives - 1);
        EXPECT_EQ(icon.x, iconX + cellInk.x - 100) << lives << " lives";
        EXPECT_EQ(icon.y, LivesY + cellInk.y - 100) << lives << " lives";
        EXPECT_EQ(icon.width, cellInk.width) << lives << " lives";
        EXPECT_EQ(icon.height, cellInk.height) << lives << " lives";
        EXPECT_LE(icon.width, IconSize);
    }
}

TEST(DrawHud, ProgressMarkerRidesTheYellowLine)
{
    // Between two frames the marker moves, from one 16x16 square centred on
    // the line to another; besides it only the time changes.
    const int frames[] = {2700, 5400, 8100};
    for (int f = 0; f + 1 < 3; ++f) {
        const std::vector<uint32_t> a = HudScreen(frames[f], 0, 0, 3);
        const std::vector<uint32_t> b = HudScreen(frames[f + 1], 0, 0, 3);
        const int yA = static_cast<int>(ProgressMarkerY(frames[f])) - MarkerHalf;
        const int yB = static_cast<int>(ProgressMarkerY(frames[f + 1])) - MarkerHalf;
        const int xMarker = ProgressX - MarkerHalf;
        const int inA = CountChanged(a, b, xMarker, yA, 2 * MarkerHalf, 2 * MarkerHalf);
        const int inB = CountChanged(a, b, xMarker, yB, 2 * MarkerHalf, 2 * MarkerHalf);
        EXPECT_GT(inA, 0) << "frame " << frames[f];
        const int inTime = CountChanged(a, b, TimeLine.x, TimeLine.y, TimeLine.width, TimeLine.height);
        EXPECT_EQ(CountChanged(a, b, 0, 0, ScreenWidth, ScreenHeight), inA + inB + inTime)
            << "frame " << frames[f];
    }
    // Away from the marker the line is yellow from the top to the bottom.
    const std::vector<uint32_t> screen = HudScreen(5400, 0, 0, 3);
    for (int y = 0; y < ScreenHeight; ++y) {
        if (y < 240 - MarkerHalf || y >= 240 + MarkerHalf) {
            ASSERT_EQ(PixelAt(screen, ProgressX, y) & 0xFFFFFF, Yellow) << "y " << y;
        }
    }
}

TEST(DrawHud, PlayFieldShowsThroughTheFrame)
{
    // The frame picture is drawn with transparency: whatever lies under the
    // play field's column shows, while the side panel covers what is under it.
    Player ship = {};
    ship.lives = 3;
    frameCounter = 100;
    std::vector<std::vector<uint32_t>> screens;
    for (bool filled : {false, true}) {
        ClearDrawTarget();
        for (int y = 0; filled && y < ScreenHeight; ++y) {
            DrawLine(0, y, ScreenWidth, y, MakeColor(0, 128, 255), 1);
        }
        DrawHud(ship);
        screens.push_back(ReadScreen());
    }
    EXPECT_EQ(CountChanged(screens[0], screens[1], 40, 40, 360, 400), 360 * 400);
    EXPECT_EQ(CountChanged(screens[0], screens[1], 430, 0, ScreenWidth - 430, ScreenHeight), 0);
}

TEST(DrawBackground, ScrollsDownOnePixelAndWraps)
{
    std::vector<std::vector<uint32_t>> screens;
    for (int offset : {0, 1, 896}) {
        ScrollBackgroundTo(offset);
        ClearDrawTarget();
        DrawBackground();
        screens.push_back(ReadScreen());
        EXPECT_EQ(BackgroundScrollOffset(), offset);  // drawing does not scroll
        ScrollBackground();
        EXPECT_EQ(BackgroundScrollOffset(), offset == 896 ? 0 : offset + 1);
    }
    // Offset 1 shows the picture of offset 0 one row lower.
    int moved = 0;
    for (int y = 0; y + 1 < ScreenHeight; ++y) {
        for (int x = 32; x < 416; ++x) {
            moved += PixelAt(screens[0], x, y) != PixelAt(screens[1], x, y + 1) ? 1 : 0;
        }
    }
    EXPECT_EQ(moved, 0);
    // 896 and 0 show the same picture; nothing is drawn outside the play field.
    EXPECT_EQ(CountChanged(screens[0], screens[2], 0, 0, ScreenWidth, ScreenHeight), 0);
    for (int y = 0; y < ScreenHeight; y += 7) {
        EXPECT_EQ(PixelAt(screens[1], 31, y) & 0xFFFFFF, 0u);
        EXPECT_EQ(PixelAt(screens[1], 416, y) & 0xFFFFFF, 0u);
    }
    ScrollBackgroundTo(0);
}

}  // namespace
