// The game-flow state machine: title, a run's set-up and timing, the two
// result screens.
#include <cstring>
#include <initializer_list>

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

// One Playing frame from a set state: frame 101 (no spawn), the background
// at offset 0, the ship at its start in `state` with `timer` (one less than
// in the frame drawn), only the given rocks in flight.
std::vector<uint32_t> PlayingFrame(ShipState state, int timer, std::initializer_list<Rock> flying)
{
    StartNewRun();
    frameCounter = 100;
    ScrollBackgroundTo(0);
    player.state = state;
    player.timer = timer;
    ClearRocks();
    int slot = 0;
    for (const Rock& rock : flying) {
        rocks[slot++] = rock;
    }
    EXPECT_TRUE(SampleAndStep(0));
    EXPECT_EQ(gameState, GameState::Playing);
    EXPECT_EQ(BackgroundScrollOffset(), 1);  // scrolled on for the next frame
    std::vector<uint32_t> screen = ReadScreen();
    ClearRocks();
    StopSound(MusicSound);
    return screen;
}

// The 32x32 square of the ship at its start, (224, 400), and the square that
// holds a 32x32 rock cell turned any way about its centre.
constexpr int ShipLeft = 224 - 16, ShipTop = 400 - 16, ShipSize = 32;
constexpr int TurnedRockHalf = 23;

TEST(GameFlow, PlayingFrameLayersShipAndRocksUnderTheFrame)
{
    // A rock that flies in the play field shows in its square, one under the
    // side panel of the frame picture does not show at all (the frame is
    // drawn after the rocks), and a blink frame differs from one that shows
    // the ship only where the ship is drawn.
    const Rock inField = {RockStatus::Live, 150, 150, 0, 0, 0.3f};
    const Rock underPanel = {RockStatus::Live, 440, 200, 0, 0, 0};
    const std::vector<uint32_t> plain = PlayingFrame(ShipState::Normal, 4, {});
    const std::vector<uint32_t> withRock = PlayingFrame(ShipState::Normal, 4, {inField});
    const int rockSide = 2 * TurnedRockHalf;
    const int rockChanged = CountChanged(plain, withRock, 150 - TurnedRockHalf, 150 - TurnedRockHalf,
                                         rockSide, rockSide);
    EXPECT_GT(rockChanged, 0);
    EXPECT_EQ(CountChanged(plain, withRock, 0, 0, ScreenWidth, ScreenHeight), rockChanged);
    EXPECT_EQ(CountChanged(plain, PlayingFrame(ShipState::Normal, 4, {underPanel}), 0, 0, ScreenWidth,
                           ScreenHeight),
              0);

    // The ship: its cell's drawn pixels, set with the cell's top-left at its corner.
    ClearDrawTarget();
    const std::vector<uint32_t> cleared = ReadScreen();
    DrawImage(100, 100, CharCells[1], 1);
    const Rect cell = ChangedBox(cleared, ReadScreen());
    const std::vector<uint32_t> blink = PlayingFrame(ShipState::Invulnerable, 5, {});  // shown at 6: none
    const Rect ship = ChangedBox(plain, blink);
    EXPECT_EQ(ship.x, ShipLeft + cell.x - 100);
    EXPECT_EQ(ship.y, ShipTop + cell.y - 100);
    EXPECT_EQ(ship.width, cell.width);
    EXPECT_EQ(ship.height, cell.height);
}

TEST(GameFlow, InvulnerableShipIsDimmedAndNothingAfterIt)
{
    // Drawn at 3/4 brightness: every ship pixel at most as bright as in a
    // Normal frame, some darker; a rock drawn after the ship, away from it,
    // is drawn at full brightness as in the Normal frame.
    const Rock away = {RockStatus::Live, 150, 150, 0, 0, 0.3f};
    const std::vector<uint32_t> normal = PlayingFrame(ShipState::Normal, 4, {away});
    const std::vector<uint32_t> dimmed = PlayingFrame(ShipState::Invulnerable, 1, {away});
    int darker = 0;
    for (int y = ShipTop; y < ShipTop + ShipSize; ++y) {
        for (int x = ShipLeft; x < ShipLeft + ShipSize; ++x) {
            const uint32_t n = PixelAt(normal, x, y), d = PixelAt(dimmed, x, y);
            for (int shift : {0, 8, 16}) {
                ASSERT_LE((d >> shift) & 0xFF, (n >> shift) & 0xFF) << x << "," << y;
            }
            darker += n != d ? 1 : 0;
        }
    }
    EXPECT_GT(darker, 0);
    EXPECT_EQ(CountChanged(normal, dimmed, 0, 0, ScreenWidth, ScreenHeight), darker);
}

// Pixels inside a rectangle that are not black.
int CountDrawn(const std::vector<uint32_t>& screen, int x, int y, int width, int height)
{
    int drawn = 0;
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) {
            drawn += (PixelAt(screen, column, row) & 0xFFFFFF) != 0 ? 1 : 0;
        }
    }
    return drawn;
}

// The total's digits on a result screen, 24x40 cells from `firstX`.
constexpr int DigitWidth = 24, DigitHeight = 40;

// A result screen with the given total; the state stays as it is.
std::vector<uint32_t> ResultScreen(GameState state, int timeScore, int grazeScore)
{
    player.timeScore = timeScore;
    player.grazeScore = grazeScore;
    musicFadeCounter = 500;
    gameState = state;
    heldKeys = 0;
    EXPECT_TRUE(SampleAndStep(0));
    EXPECT_EQ(gameState, state);
    return ReadScreen();
}

TEST(GameFlow, ResultScreensShowTheTotalInItsCells)
{
    // Total = time score + graze score, eight digits with leading zeros, each
    // digit sprite in its own cell: a change of one digit changes exactly
    // what the two sprites differ in, set at that digit's cell.
    const struct {
        GameState state;
        int firstX, y;
    } screens[] = {{GameState::TimeUp, 400, 175}, {GameState::LivesGone, 164, 230}};
    const struct {
        int timeScores[2];  // the graze score adds 1000
        int digit;
        int from, to;  // the digit's values
    } cases[] = {{{539050, 539051}, 7, 0, 1}, {{539050, 539950}, 5, 0, 9}, {{539050, 10539050}, 0, 0, 1}};
    for (const auto& screen : screens) {
        StartNewRun();
        player.lives = 0;
        player.state = ShipState::Exploding;
        player.timer = 11;
        ClearRocks();
        for (const auto& c : cases) {
            ClearDrawTarget();
            DrawImage(100, 100, NumberCells[c.from], 1);
            const std::vector<uint32_t> from = ReadScreen();
            ClearDrawTarget();
            DrawImage(100, 100, NumberCells[c.to], 1);
            const Rect sprites = ChangedBox(from, ReadScreen());
            const std::vector<uint32_t> a = ResultScreen(screen.state, c.timeScores[0], 1000);
            const std::vector<uint32_t> b = ResultScreen(screen.state, c.timeScores[1], 1000);
            // On LivesGone the head-up display right of the play field shows the time score too.
            const Rect area = {0, 0, screen.state == GameState::LivesGone ? 416 : ScreenWidth, ScreenHeight};
            const Rect changed = ChangedBox(a, b, area);
            EXPECT_EQ(changed.x, screen.firstX + DigitWidth * c.digit + sprites.x - 100)
                << screen.state << " digit " << c.digit;
            EXPECT_EQ(changed.y, screen.y + sprites.y - 100) << screen.state << " digit " << c.digit;
            EXPECT_EQ(changed.width, sprites.width) << screen.state << " digit " << c.digit;
            EXPECT_EQ(changed.height, sprites.height) << screen.state << " digit " << c.digit;
        }
        StopSound(MusicSound);
    }
}

TEST(GameFlow, TimeUpScreenDrawsOnlyItsStripsAndTotal)
{
    // Strip 0 at (66, 100), the caption strip at (66, 175), the total's
    // eight digits from (400, 175): nothing else is drawn while no best
    // score is known.
    LoadKeptBest(nullptr);
    player = {};
    const std::vector<uint32_t> screen = ResultScreen(GameState::TimeUp, 540050, 0);
    const int strip = CountDrawn(screen, 66, 100, 317, 64);
    const int caption = CountDrawn(screen, 66, 175, 317, 64);
    const int total = CountDrawn(screen, 400, 175, 8 * DigitWidth, DigitHeight);
    EXPECT_GT(strip, 0);
    EXPECT_GT(caption, 0);
    EXPECT_GT(total, 0);
    EXPECT_EQ(CountDrawn(screen, 0, 0, ScreenWidth, ScreenHeight), strip + caption + total);
    StopSound(MusicSound);
}

// A run from the title's Enter to its result, as the game flow records it,
// ending with this score.
void FinishRunWith(GameState ending, int score)
{
    gameState = GameState::Title;
    heldKeys = 0;
    ASSERT_TRUE(SampleAndStep(InputEnter));
    ASSERT_TRUE(SampleAndStep(0));
    ASSERT_EQ(gameState, GameState::Playing);
    ClearRocks();
    player.timeScore = score - TimeScorePerFrame;
    player.grazeScore = 0;
    if (ending == GameState::LivesGone) {
        player.lives = 0;
        player.state = ShipState::Exploding;
        player.timer = 11;
    } else {
        frameCounter = RunFrames;
    }
    ASSERT_TRUE(SampleAndStep(0));
    ASSERT_EQ(gameState, ending);
}

TEST(GameFlow, ResultScreensShowTheBestUnderTheTotal)
{
    // The best in the total's digits under it; its label NEW BEST in gold
    // when this run set it, BEST in light blue when an earlier run did.
    const uint32_t gold = 0xFFC840, blue = 0xA0DCFF;
    const struct {
        GameState state;
        Rect label;
        int totalX, totalY, bestX, bestY;
    } screens[] = {{GameState::TimeUp, {70, 250, 300, 50}, 400, 175, 400, 250},
                   {GameState::LivesGone, {94, 290, 300, 45}, 164, 230, 164, 335}};
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.state);
        LoadKeptBest(nullptr);
        const struct {
            int score;
            uint32_t labelColour;
            const char* label;
        } runs[] = {{5000, gold, "NEW BEST"}, {3000, blue, "BEST"}, {5000, blue, "a tie: BEST"}};
        for (const auto& run : runs) {
            FinishRunWith(screen.state, run.score);
            const std::vector<uint32_t> shown = ResultScreen(screen.state, run.score, 0);
            EXPECT_EQ(BestScore(), 5000);
            const Rect label = InkBox(shown, screen.label, run.labelColour);
            EXPECT_GT(label.width, 0) << run.label;
            EXPECT_EQ(InkBox(shown, screen.label, run.labelColour == gold ? blue : gold).width, 0) << run.label;
            // "NEW BEST" is twice as wide as "BEST" in the fixed-pitch font.
            if (run.labelColour == blue) {
                EXPECT_LT(label.width, 100) << run.label;
            } else {
                EXPECT_GT(label.width, 120) << run.label;
            }
            // The best's digits are the total's when they show the same number.
            int differing = 0;
            for (int y = 0; y < DigitHeight; ++y) {
                for (int x = 0; x < 8 * DigitWidth; ++x) {
                    differing += PixelAt(shown, screen.totalX + x, screen.totalY + y) !=
                                 PixelAt(shown, screen.bestX + x, screen.bestY + y);
                }
            }
            EXPECT_EQ(differing == 0, run.score == 5000) << run.label << ": " << differing;
            EXPECT_GT(CountDrawn(shown, screen.bestX, screen.bestY, 8 * DigitWidth, DigitHeight), 0);
        }
        StopSound(MusicSound);
    }
    LoadKeptBest(nullptr);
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

    gameState = GameState::LivesGone;
    heldKeys = 0;
    const int offset = BackgroundScrollOffset();
    std::vector<std::vector<uint32_t>> screens;
    for (int frame = 0; frame < 3; ++frame) {
        ClearDrawTarget();
        EXPECT_TRUE(SampleAndStep(0));
        screens.push_back(ReadScreen());
    }
    // Nothing moves: the same picture each frame, the rock still where it
    // was, and under it no background (only the rock's square is drawn there).
    EXPECT_EQ(CountChanged(screens[0], screens[2], 0, 0, ScreenWidth, ScreenHeight), 0);
    EXPECT_GT(CountDrawn(screens[0], 300 - TurnedRockHalf, 200 - TurnedRockHalf, 2 * TurnedRockHalf,
                         2 * TurnedRockHalf),
              0);
    EXPECT_EQ(CountDrawn(screens[0], 40, 300, 100, 60), 0);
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
