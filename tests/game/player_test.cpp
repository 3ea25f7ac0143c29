// The ship: steering, clamping, and the explode / blink / normal cycle.
#include <gtest/gtest.h>

#include "game_test_support.h"

namespace {

constexpr float Diagonal = 2.8284271f;      // 4 × 0.70710677 in single precision
constexpr float SlowDiagonal = 1.4142135f;  // half of that

// A ship at the given point with speed 4 on both axes, Normal, with 3 lives. Every other field,
// including timer and facing, starts at zero.
Player ShipAt(float x, float y)
{
    Player ship = {};
    ship.x = x;
    ship.y = y;
    ship.speedX = 4.0f;
    ship.speedY = 4.0f;
    ship.state = ShipState::Normal;
    ship.lives = 3;
    return ship;
}

TEST(MovePlayer, KeysStepsAndClamps)
{
    const struct {
        const char* name;
        uint8_t keys;
        float startX, startY;
        float x, y;
        int facing;
    } cases[] = {
        {"none", 0, 200, 200, 200, 200, 0},
        {"left", InputLeft, 200, 200, 196, 200, -1},
        {"right", InputRight, 200, 200, 204, 200, 1},
        {"up", InputUp, 200, 200, 200, 196, 0},
        {"down", InputDown, 200, 200, 200, 204, 0},
        {"left beats right", InputLeft | InputRight, 200, 200, 196, 200, -1},
        {"up beats down", InputUp | InputDown, 200, 200, 200, 196, 0},
        {"up right", InputUp | InputRight, 200, 200, 200 + Diagonal, 200 - Diagonal, 1},
        {"down left", InputDown | InputLeft, 200, 200, 200 - Diagonal, 200 + Diagonal, -1},
        {"slow diagonal", InputDown | InputRight | InputSlow, 200, 200, 200 + SlowDiagonal,
         200 + SlowDiagonal, 1},
        {"slow straight", InputLeft | InputSlow, 200, 200, 198, 200, -1},
        {"clamp left", InputLeft, 41, 200, 40, 200, -1},
        {"clamp right", InputRight, 406, 200, 408, 200, 1},
        {"clamp top", InputUp, 200, 25, 200, 24, 0},
        {"clamp bottom", InputDown, 200, 455, 200, 456, 0},
        {"clamp corner", InputUp | InputLeft, 41, 25, 40, 24, -1},
    };
    // A straight step is 4 pixels, and a diagonal is 4 × 0.70710677 on each axis; Slow halves
    // either. Clamping keeps x in 40..408 and y in 24..456, so 41 − 4 = 37 becomes 40 and 406 + 4
    // = 410 becomes 408. Left beats right and up beats down.
    for (const auto& c : cases) {
        heldKeys = c.keys;
        Player ship = ShipAt(c.startX, c.startY);
        // The timer is checked going from 7 to 8, because MovePlayer advances it by one on every
        // call, whatever keys are held.
        ship.timer = 7;
        MovePlayer(ship);
        EXPECT_EQ(ship.x, c.x) << c.name;
        EXPECT_EQ(ship.y, c.y) << c.name;
        EXPECT_EQ(ship.facing, c.facing) << c.name;
        EXPECT_EQ(ship.timer, 8) << c.name;
    }
    // heldKeys is a global, so it is cleared to keep later tests from starting with keys held.
    heldKeys = 0;
}

TEST(MovePlayer, RunsInEveryShipState)
{
    heldKeys = InputRight;
    // Movement does not depend on the state: even an exploding ship moves 4 pixels right.
    for (ShipState state : {ShipState::Invulnerable, ShipState::Normal, ShipState::Exploding}) {
        Player ship = ShipAt(200, 200);
        ship.state = state;
        MovePlayer(ship);
        EXPECT_EQ(ship.x, 204.0f) << state;
        EXPECT_EQ(ship.facing, 1) << state;
    }
    heldKeys = 0;
}

// Draws the ship alone on a cleared screen; true if anything appeared in its cell.
bool DrawsSomething(const Player& ship, std::vector<uint32_t>* screen = nullptr)
{
    ClearDrawTarget();
    const std::vector<uint32_t> before = ReadScreen();
    DrawPlayer(ship);
    const std::vector<uint32_t> after = ReadScreen();
    if (screen != nullptr) {
        *screen = after;
    }
    // Only the 32×32 cell centred on the ship is compared, so for a ship at 200 that is x and y
    // from 184 to 215.
    return CountChanged(before, after, static_cast<int>(ship.x) - 16, static_cast<int>(ship.y) - 16,
                        32, 32) > 0;
}

TEST(ShipState, DrawnThenStepped)
{
    // The ship as the frame shows it, then the state it leaves for the next frame.
    const struct {
        ShipState state;
        int timer, lives;
        bool drawn;
        ShipState afterState;
        int afterTimer;
        bool runOver;
    } cases[] = {
        {ShipState::Normal, 5, 3, true, ShipState::Normal, 5, false},
        {ShipState::Exploding, 0, 2, true, ShipState::Exploding, 0, false},
        {ShipState::Exploding, 23, 2, true, ShipState::Exploding, 23, false},
        {ShipState::Exploding, 24, 2, false, ShipState::Invulnerable, 0, false},
        {ShipState::Exploding, 10, 0, true, ShipState::Exploding, 10, false},
        {ShipState::Exploding, 11, 0, true, ShipState::Exploding, 11, true},
        {ShipState::Exploding, 24, 0, false, ShipState::Invulnerable, 0, false},
        {ShipState::Invulnerable, 1, 2, true, ShipState::Invulnerable, 1, false},
        {ShipState::Invulnerable, 6, 2, false, ShipState::Invulnerable, 6, false},      // the blink
        {ShipState::Invulnerable, 180, 2, false, ShipState::Invulnerable, 180, false},  // blink, not yet over
        {ShipState::Invulnerable, 181, 2, true, ShipState::Normal, 0, false},           // still drawn dimmed
        {ShipState::Invulnerable, 186, 2, false, ShipState::Invulnerable, 186, false},  // a blink never ends it
        {ShipState::Invulnerable, 187, 0, true, ShipState::Normal, 0, false},
    };
    // The explosion shows for timers 0–23; at 24 it is hidden and becomes Invulnerable with timer
    // 0. With no lives left, an exploding timer of 11 ends the run. An invulnerable timer that is
    // a multiple of 6 hides the ship and never ends the state, while a drawn frame past 180 makes
    // it Normal with timer 0.
    for (const auto& c : cases) {
        Player ship = ShipAt(200, 200);
        ship.state = c.state;
        ship.timer = c.timer;
        ship.lives = c.lives;
        EXPECT_EQ(DrawsSomething(ship), c.drawn) << c.state << " timer " << c.timer;
        // StepShipState leaves the timer as it is unless it changes the state; the timer moves
        // forward only in MovePlayer.
        EXPECT_EQ(StepShipState(ship), c.runOver) << c.state << " timer " << c.timer;
        EXPECT_EQ(ship.state, c.afterState) << c.state << " timer " << c.timer;
        EXPECT_EQ(ship.timer, c.afterTimer) << c.state << " timer " << c.timer;
    }
}

TEST(DrawPlayer, ExplosionCellsChangeEverySixFrames)
{
    Player ship = ShipAt(200, 200);
    ship.state = ShipState::Exploding;
    std::vector<std::vector<uint32_t>> frames;
    for (int timer = 0; timer < 24; ++timer) {
        ship.timer = timer;
        std::vector<uint32_t> screen;
        ASSERT_TRUE(DrawsSomething(ship, &screen));
        frames.push_back(screen);
    }
    for (int timer = 1; timer < 24; ++timer) {
        // The explosion image changes only when the timer reaches a multiple of 6, so the 24
        // frames show four cells.
        const bool sameCell = timer % 6 != 0;
        EXPECT_EQ(CountChanged(frames[timer - 1], frames[timer], 184, 184, 32, 32) == 0, sameCell)
            << "timer " << timer;
    }
}

TEST(DrawPlayer, InvulnerableShipIsDimmed)
{
    Player ship = ShipAt(200, 200);
    std::vector<uint32_t> normal;
    std::vector<uint32_t> dimmed;
    ASSERT_TRUE(DrawsSomething(ship, &normal));
    ship.state = ShipState::Invulnerable;
    ship.timer = 1;
    ASSERT_TRUE(DrawsSomething(ship, &dimmed));
    int brighter = 0;
    int lit = 0;
    for (int y = 184; y < 216; ++y) {
        for (int x = 184; x < 216; ++x) {
            const uint32_t a = PixelAt(normal, x, y);
            const uint32_t b = PixelAt(dimmed, x, y);
            // Green sits in bits 8–15. A dimmed pixel may be no greener than 192/255 of the normal
            // one plus 1 for rounding; a green of 255 allows at most 193.
            const int greenA = (a >> 8) & 0xFF;
            const int greenB = (b >> 8) & 0xFF;
            lit += greenA > 64 ? 1 : 0;
            brighter += greenB > greenA * 192 / 255 + 1 ? 1 : 0;
        }
    }
    // Requiring more than 20 lit pixels keeps the zero-brighter check from passing on a ship that
    // drew almost nothing.
    EXPECT_GT(lit, 20);
    EXPECT_EQ(brighter, 0);
}

TEST(StepShipState, LastLifeEndsTheRunElevenFramesAfterTheHit)
{
    heldKeys = 0;
    Player ship = ShipAt(200, 200);
    ship.state = ShipState::Exploding;
    ship.lives = 0;
    ship.timer = 0;  // set by the hit in frame 0
    // The hit leaves timer 0. Each MovePlayer adds one, so after ten frames the timer is 10 and
    // the run goes on, and the eleventh makes it 11, which ends it.
    ASSERT_FALSE(StepShipState(ship));
    for (int frame = 1; frame <= 10; ++frame) {
        MovePlayer(ship);
        ASSERT_FALSE(StepShipState(ship)) << "frame " << frame;
    }
    MovePlayer(ship);
    EXPECT_TRUE(StepShipState(ship));
    EXPECT_EQ(ship.timer, 11);
}

TEST(StepShipState, HitTimeLine)
{
    // Frame 0 is the hit; the ship stands still. Returns the frames in which
    // it becomes Invulnerable and Normal, and the frames in which it is hidden.
    heldKeys = 0;
    Player ship = ShipAt(200, 200);
    ship.state = ShipState::Exploding;
    ship.timer = 0;
    ship.lives = 2;
    int invulnerableFrom = -1;
    int normalFrom = -1;
    std::vector<int> hidden;
    bool runOver = false;
    // Frame 0 runs without MovePlayer, as the hit's own frame. The timer reaches 24 at frame 24,
    // which is hidden and turns Invulnerable at 0. Frame 30 has timer 6 and is hidden, and so on
    // to 204 with timer 180. Frame 205 has timer 181, is drawn, and turns Normal. The 210 bound
    // stops a ship that never turns Normal.
    for (int frame = 0; frame <= 210 && normalFrom < 0; ++frame) {
        if (frame > 0) {
            MovePlayer(ship);
        }
        const ShipState stateBefore = ship.state;
        if (!DrawsSomething(ship)) {
            hidden.push_back(frame);
        }
        // runOver is ORed across frames, so a single true result anywhere in the time line is
        // kept.
        runOver = StepShipState(ship) || runOver;
        if (stateBefore == ShipState::Exploding && ship.state == ShipState::Invulnerable) {
            invulnerableFrom = frame;
        }
        if (stateBefore == ShipState::Invulnerable && ship.state == ShipState::Normal) {
            normalFrom = frame;
        }
    }
    EXPECT_EQ(invulnerableFrom, 24);
    EXPECT_EQ(normalFrom, 205);
    std::vector<int> expectedHidden = {24};
    for (int frame = 30; frame <= 204; frame += 6) {
        expectedHidden.push_back(frame);
    }
    EXPECT_EQ(hidden, expectedHidden);
    EXPECT_FALSE(runOver);  // lives were left
}

}  // namespace
