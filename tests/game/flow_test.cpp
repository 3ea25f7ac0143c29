// The game-flow state machine: title, a run's set-up and timing, the two
// result screens.
#include <cstring>

#include <gtest/gtest.h>

#include "game_test_support.h"

namespace {

void ClearRocks()
{
    std::memset(rocks, 0, sizeof rocks);
}

// Runs Playing steps with no key held until the state leaves Playing; the steps taken.
int PlayUntilTheRunEnds(int limit)
{
    heldKeys = 0;
    pressedKeys = 0;
    int steps = 0;
    while (gameState == GameState::Playing && steps < limit) {
        EXPECT_TRUE(GameStep());
        ++steps;
    }
    return steps;
}

TEST(GameFlow, TitleStartsOneRunPerConfirm)
{
    gameState = GameState::Title;
    heldKeys = 0;
    EXPECT_TRUE(SampleAndStep(0));
    EXPECT_EQ(gameState, GameState::Title);
    EXPECT_TRUE(SampleAndStep(InputEnter | InputSpace));  // one confirm
    EXPECT_EQ(gameState, GameState::NewRun);
    EXPECT_TRUE(SampleAndStep(InputEnter | InputSpace));  // still held: no confirm
    EXPECT_EQ(gameState, GameState::Playing);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(SampleAndStep(InputEnter));
    }
    EXPECT_EQ(gameState, GameState::Playing);
    EXPECT_EQ(frameCounter, 3);
    StopSound(MusicSound);
}

TEST(GameFlow, TitleShowsTheTitlePicture)
{
    ClearDrawTarget();
    DrawImage(0, 0, TitleImage, 0);
    const std::vector<uint32_t> expected = ReadScreen();
    ClearDrawTarget();
    gameState = GameState::Title;
    EXPECT_TRUE(SampleAndStep(0));
    EXPECT_EQ(CountChanged(expected, ReadScreen(), 0, 0, ScreenWidth, ScreenHeight), 0);
}

TEST(GameFlow, NewRunSetsUpTheRunAndDrawsNothing)
{
    player = {1, 2, 3, 4, ShipState::Exploding, 9, 1, 0, 777, 888};
    for (Rock& rock : rocks) {
        rock = {RockStatus::Grazed, 1, 2, 3, 4, 5};
    }
    frameCounter = 4321;
    musicFadeCounter = 3;
    ScrollBackgroundTo(123);
    ClearDrawTarget();
    gameState = GameState::NewRun;
    EXPECT_TRUE(SampleAndStep(0));
    EXPECT_EQ(gameState, GameState::Playing);
    EXPECT_EQ(player.x, 224.0f);
    EXPECT_EQ(player.y, 400.0f);
    EXPECT_EQ(player.speedX, 4.0f);
    EXPECT_EQ(player.speedY, 4.0f);
    EXPECT_EQ(player.state, ShipState::Normal);
    EXPECT_EQ(player.timer, 0);
    EXPECT_EQ(player.facing, 0);
    EXPECT_EQ(player.lives, 3);
    EXPECT_EQ(player.timeScore, 0);
    EXPECT_EQ(player.grazeScore, 0);
    EXPECT_EQ(frameCounter, 0);
    EXPECT_EQ(musicFadeCounter, MusicFadeFrames);
    EXPECT_EQ(BackgroundScrollOffset(), 123);  // the background goes on where it stood
    const Rock zero = {};
    for (const Rock& rock : rocks) {
        EXPECT_EQ(std::memcmp(&rock, &zero, sizeof zero), 0);
    }
    for (uint32_t pixel : ReadScreen()) {
        ASSERT_EQ(pixel & 0xFFFFFF, 0u);
    }
}

TEST(GameFlow, FirstPlayingFrameStartsTheMusic)
{
    StopSound(MusicSound);
    StartNewRun();
    EXPECT_EQ(IsSoundPlaying(MusicSound), 0);
    EXPECT_TRUE(SampleAndStep(0));
    EXPECT_EQ(frameCounter, 1);
    EXPECT_EQ(player.timeScore, 50);
    EXPECT_EQ(player.timer, 1);
    EXPECT_EQ(IsSoundPlaying(MusicSound), 1);
    StopSound(MusicSound);
}

TEST(GameFlow, SpawnsEveryThirtiethFrameBefore10620)
{
    const struct {
        int frame;  // the frame the step reaches
        int spawned;
    } cases[] = {{29, 0}, {30, 5}, {31, 0}, {60, 5}, {10590, 5}, {10600, 0}, {10620, 0}, {10650, 0}};
    StartNewRun();
    for (const auto& c : cases) {
        ClearRocks();
        frameCounter = c.frame - 1;
        gameState = GameState::Playing;
        EXPECT_TRUE(SampleAndStep(0));
        EXPECT_EQ(RocksInFlight(), c.spawned) << "frame " << c.frame;
    }
    ClearRocks();
    StopSound(MusicSound);
}

TEST(GameFlow, ARunWithoutLossLasts10801Frames)
{
    StartNewRun();
    // A hit costs 206 frames at least (explosion, then invulnerability), so a
    // run brings at most 53 hits: 100 lives keep it from ending early.
    player.lives = 100;
    const int steps = PlayUntilTheRunEnds(20000);
    EXPECT_EQ(steps, 10801);
    EXPECT_EQ(gameState, GameState::TimeUp);
    EXPECT_EQ(frameCounter, 10801);
    EXPECT_EQ(player.timeScore, 540050);
    // The music plays on into the result screen, whose first frame starts the fade.
    EXPECT_EQ(IsSoundPlaying(MusicSound), 1);
    EXPECT_TRUE(SampleAndStep(0));
    EXPECT_EQ(musicFadeCounter, 499);
    EXPECT_EQ(frameCounter, 10801);
    EXPECT_EQ(IsSoundPlaying(MusicSound), 1);
    EXPECT_TRUE(SampleAndStep(InputSpace));
    EXPECT_EQ(gameState, GameState::Title);
    EXPECT_EQ(musicFadeCounter, 498);
    EXPECT_EQ(IsSoundPlaying(MusicSound), 0);
}

TEST(GameFlow, LastLifeLostEndsTheRunElevenFramesLater)
{
    // The frame of the hit on the last life, and how the run ends.
    const struct {
        int hitFrame;
        GameState endState;
        int stepsAfterHit;
    } cases[] = {
        {100, GameState::LivesGone, 11},
        {10790, GameState::LivesGone, 11},  // reaches frame 10801 as the ship ends the run
        {10791, GameState::TimeUp, 10},
        {10801, GameState::TimeUp, 0},
    };
    for (const auto& c : cases) {
        StartNewRun();
        player.lives = 1;
        frameCounter = c.hitFrame - 1;
        ClearRocks();
        rocks[0] = {RockStatus::Live, player.x, player.y, 0, 0, 0};  // sits on the ship
        EXPECT_TRUE(SampleAndStep(0));
        EXPECT_EQ(player.lives, 0) << "hit at " << c.hitFrame;
        EXPECT_EQ(player.state, ShipState::Exploding);
        const int steps = PlayUntilTheRunEnds(100);
        EXPECT_EQ(gameState, c.endState) << "hit at " << c.hitFrame;
        EXPECT_EQ(steps, c.stepsAfterHit) << "hit at " << c.hitFrame;
        ClearRocks();
        StopSound(MusicSound);
    }
}

TEST(GameFlow, PlayingFrameIsPaintedBackgroundShipRocksHud)
{
    // A rock overlaps the ship (a graze, no hit) and one lies under the frame
    // picture's right panel. The dimmed ship leaves the brightness at full for
    // everything after it.
    const struct {
        ShipState shipState;
        int timer;  // one less than in the frame drawn
        bool dimmed;
    } cases[] = {{ShipState::Normal, 4, false}, {ShipState::Invulnerable, 1, true}};
    for (const auto& c : cases) {
        StartNewRun();
        player.state = c.shipState;
        player.timer = c.timer;
        ClearRocks();
        rocks[0] = {RockStatus::Live, player.x + 18, player.y, 0, 0, 0.3f};
        rocks[1] = {RockStatus::Live, 440, 200, 0, 0, 0};
        const int offset = BackgroundScrollOffset();
        EXPECT_TRUE(SampleAndStep(0));
        const std::vector<uint32_t> drawn = ReadScreen();
        EXPECT_EQ(BackgroundScrollOffset(), (offset + 1) % (BackgroundHeight + 1));  // for the next frame

        ClearDrawTarget();
        DrawImageRect(32, offset, 0, 0, 384, 896, BackgroundImage, 0, 0);
        DrawImageRect(32, 0, 0, 896 - offset, 384, offset, BackgroundImage, 0, 0);
        if (c.dimmed) {
            SetDrawBrightness(192, 192, 192);
        }
        DrawImageAt(player.x - 16, player.y - 16, CharCells[1], 1);
        SetDrawBrightness(255, 255, 255);
        for (const Rock& rock : {rocks[0], rocks[1]}) {
            DrawImageRotated(rock.x, rock.y, 1.0, rock.angle, CharCells[3], 1, 0);
        }
        DrawHud(player);
        EXPECT_EQ(CountChanged(ReadScreen(), drawn, 0, 0, ScreenWidth, ScreenHeight), 0)
            << "ship state " << c.shipState;
        ClearRocks();
        StopSound(MusicSound);
    }
}

// A result screen as it must look: the given strips and the total's digits.
std::vector<uint32_t> ExpectedResult(int firstStripY, int captionX, int digitX, int digitY,
                                     const char* digits)
{
    DrawImageRect(66, 100, 0, firstStripY, 317, 64, MessagesImage, 1, 0);
    DrawImageRect(captionX, 175, 0, 128, 317, 64, MessagesImage, 1, 0);
    for (int i = 0; digits[i] != '\0'; ++i) {
        DrawImage(digitX + 24 * i, digitY, NumberCells[digits[i] - '0'], 1);
    }
    return ReadScreen();
}

TEST(GameFlow, TimeUpScreenShowsTheTotal)
{
    player = {};
    player.timeScore = 540050;
    player.grazeScore = 0;
    musicFadeCounter = 500;
    ClearDrawTarget();
    const std::vector<uint32_t> expected = ExpectedResult(0, 66, 400, 175, "00540050");
    ClearDrawTarget();
    gameState = GameState::TimeUp;
    heldKeys = 0;
    EXPECT_TRUE(SampleAndStep(0));
    EXPECT_EQ(CountChanged(expected, ReadScreen(), 0, 0, ScreenWidth, ScreenHeight), 0);
    EXPECT_EQ(gameState, GameState::TimeUp);
    StopSound(MusicSound);
}

TEST(GameFlow, LivesGoneScreenKeepsThePlayFieldFrozen)
{
    StartNewRun();
    player.lives = 0;
    player.state = ShipState::Exploding;
    player.timer = 11;
    player.timeScore = 123450;
    player.grazeScore = 1000;
    frameCounter = 2469;
    ClearRocks();
    rocks[4] = {RockStatus::Grazed, 300, 200, 1, 3, 0.3f};
    musicFadeCounter = 500;

    ClearDrawTarget();
    Player frozen = player;
    DrawPlayer(frozen);
    DrawRocks();
    DrawHud(frozen);
    const std::vector<uint32_t> expected = ExpectedResult(64, 90, 164, 230, "00124450");

    gameState = GameState::LivesGone;
    heldKeys = 0;
    const int offset = BackgroundScrollOffset();
    for (int frame = 0; frame < 3; ++frame) {
        ClearDrawTarget();
        EXPECT_TRUE(SampleAndStep(0));
    }
    EXPECT_EQ(CountChanged(expected, ReadScreen(), 0, 0, ScreenWidth, ScreenHeight), 0);
    EXPECT_EQ(gameState, GameState::LivesGone);
    EXPECT_EQ(rocks[4].y, 200.0f);
    EXPECT_EQ(player.timer, 11);
    EXPECT_EQ(frameCounter, 2469);
    EXPECT_EQ(BackgroundScrollOffset(), offset);
    EXPECT_EQ(musicFadeCounter, 497);
    EXPECT_TRUE(SampleAndStep(InputEnter));
    EXPECT_EQ(gameState, GameState::Title);
    EXPECT_EQ(IsSoundPlaying(MusicSound), 0);
    ClearRocks();
}

TEST(GameFlow, ConfirmInTheFirstResultFrameStopsTheMusic)
{
    for (GameState state : {GameState::TimeUp, GameState::LivesGone}) {
        StartNewRun();
        EXPECT_TRUE(SampleAndStep(0));  // music on
        ASSERT_EQ(IsSoundPlaying(MusicSound), 1);
        gameState = state;
        player.lives = 0;
        EXPECT_TRUE(SampleAndStep(InputEnter));
        EXPECT_EQ(gameState, GameState::Title) << state;
        EXPECT_EQ(musicFadeCounter, 499) << state;
        EXPECT_EQ(IsSoundPlaying(MusicSound), 0) << state;
    }
}

TEST(ImpossibleState, AbortsWithItsName)
{
    // The kit's threads run in this process: the dying copy starts afresh.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    Player ship = {};
    ship.state = static_cast<ShipState>(7);
    EXPECT_DEATH(DrawPlayer(ship), "impossible ship state 7");
    EXPECT_DEATH(StepShipState(ship), "impossible ship state 7");
    EXPECT_DEATH(
        {
            gameState = static_cast<GameState>(9);
            GameStep();
        },
        "impossible game state 9");
}

}  // namespace
