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

// The head-up display as it must look, drawn with plain kit calls and the
// expected texts written out.
std::vector<uint32_t> ExpectedHud(const char* timeScore, const char* grazeScore,
                                  const char* timeText, float markerY, int lives)
{
    ClearDrawTarget();
    DrawImage(0, 0, FrameImage, 1);
    DrawFormattedText(540, 64, MakeColor(255, 255, 255), "%s", timeScore);
    DrawFormattedText(540, 94, MakeColor(255, 255, 255), "%s", grazeScore);
    SetFontSize(42);
    DrawFormattedText(450, 180, MakeColor(255, 0, 0), "%s", timeText);
    SetFontSize(16);
    DrawLine(16, 0, 16, 480, MakeColor(255, 255, 0), 1);
    DrawImageRotated(16.0f, markerY, 0.5, 0.0, CharCells[1], 1, 0);
    for (int i = 0; i < lives; ++i) {
        DrawImage(540 + 32 * i, 120, CharCells[1], 1);
    }
    return ReadScreen();
}

TEST(DrawHud, MatchesTheExpectedLayout)
{
    const struct {
        int frames, timeScore, grazeScore, lives;
        const char *timeScoreText, *grazeScoreText, *timeText;
        float markerY;
    } cases[] = {
        {1, 50, 0, 3, "00000050", "00000000", "2:59:98", 479.955566f},
        {5400, 123, 4500, 2, "00000123", "00004500", "1:30:00", 240.0f},
        {10800, 100000000, 250, 1, "100000000", "00000250", "0:00:00", 0.0f},
        {10801, 540050, 0, 0, "00540050", "00000000", "0:00:00", -0.0444444455f},
    };
    for (const auto& c : cases) {
        const std::vector<uint32_t> expected =
            ExpectedHud(c.timeScoreText, c.grazeScoreText, c.timeText, c.markerY, c.lives);
        ClearDrawTarget();
        frameCounter = c.frames;
        Player ship = {};
        ship.timeScore = c.timeScore;
        ship.grazeScore = c.grazeScore;
        ship.lives = c.lives;
        DrawHud(ship);
        const std::vector<uint32_t> drawn = ReadScreen();
        EXPECT_EQ(CountChanged(expected, drawn, 0, 0, ScreenWidth, ScreenHeight), 0)
            << "frame " << c.frames;
    }
}

TEST(DrawHud, OneIconPerLife)
{
    frameCounter = 100;
    Player ship = {};
    std::vector<std::vector<uint32_t>> screens;
    for (int lives = 0; lives <= 3; ++lives) {
        ship.lives = lives;
        ClearDrawTarget();
        DrawHud(ship);
        screens.push_back(ReadScreen());
    }
    for (int lives = 1; lives <= 3; ++lives) {
        const int iconX = 540 + 32 * (lives - 1);
        EXPECT_GT(CountChanged(screens[lives - 1], screens[lives], iconX, 120, 32, 32), 0);
        EXPECT_EQ(CountChanged(screens[lives - 1], screens[lives], 0, 0, ScreenWidth, ScreenHeight),
                  CountChanged(screens[lives - 1], screens[lives], iconX, 120, 32, 32));
    }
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
