// The rock field: spawning with its random draws, motion, hits and grazes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "game_test_support.h"

namespace {

void ClearRocks()
{
    // Zeroes every slot so each test starts from the same table. Tests call it again at the end so
    // later tests find no rocks left over.
    std::memset(rocks, 0, sizeof rocks);
}

// The float nearest to whole/scale + offset, read from its decimal text.
float NearestFloat(uint32_t whole, int scale, int offset)
{
    char text[64];
    // Only scales that divide 100 work (100 and 10 here). Example: whole 3680, scale 100, offset
    // 16 gives 3680 + 1600 = 5280 hundredths, the text "52.80", and 52.8f.
    const long hundredths = static_cast<long>(whole) * (100 / scale) + offset * 100L;
    // The sign is written apart from the magnitude, because -50 hundredths would lose its sign in
    // -50 / 100 == 0. It prints as "-0.50".
    std::snprintf(text, sizeof text, "%s%ld.%02ld", hundredths < 0 ? "-" : "",
                  std::labs(hundredths) / 100, std::labs(hundredths) % 100);
    // Reading decimal text gives the float nearest the exact value, the same float a literal would
    // give, rather than the result of float arithmetic.
    return std::strtof(text, nullptr);
}

uint32_t UpTo(std::mt19937& generator, uint32_t n)
{
    // Maps a 32-bit draw onto 0..n by multiplying and keeping the high 32 bits. Example: a draw of
    // 2^31 with n = 99 gives 100 × 2^31 >> 32 = 50.
    return static_cast<uint32_t>((static_cast<uint64_t>(generator()) * (n + 1)) >> 32);
}

TEST(SpawnRocks, FiveRocksFromTheGeneratorInFieldOrder)
{
    ClearRocks();
    SeedRandom(20261213);
    SpawnRocks();
    std::mt19937 generator(20261213);
    // The test expects five draws per rock, in slot order: x, y, vx, vy, angle. This gives x
    // 16..384, y -50..-10, vx -2..2, vy 2..4 and angle 0..0.1.
    for (int slot = 0; slot < MaxRocks; ++slot) {
        const Rock& rock = rocks[slot];
        if (slot >= RocksPerSpawn) {
            EXPECT_EQ(rock.status, RockStatus::Free) << "slot " << slot;
            continue;
        }
        EXPECT_EQ(rock.status, RockStatus::Live);
        EXPECT_EQ(rock.x, NearestFloat(UpTo(generator, 36800), 100, 16)) << "slot " << slot;
        EXPECT_EQ(rock.y, NearestFloat(UpTo(generator, 4000), 100, -50)) << "slot " << slot;
        EXPECT_EQ(rock.vx, NearestFloat(UpTo(generator, 40), 10, -2)) << "slot " << slot;
        EXPECT_EQ(rock.vy, NearestFloat(UpTo(generator, 20), 10, 2)) << "slot " << slot;
        EXPECT_EQ(rock.angle, NearestFloat(UpTo(generator, 10), 100, 0)) << "slot " << slot;
        EXPECT_GE(rock.x, 16.0f);
        EXPECT_LE(rock.x, 384.0f);
        EXPECT_GE(rock.y, -50.0f);
        EXPECT_LE(rock.y, -10.0f);
    }
    // Nothing else was drawn from the generator.
    EXPECT_EQ(static_cast<uint32_t>(RandomUpTo(1000000)), UpTo(generator, 1000000));
}

TEST(SpawnRocks, FillsTheLowestFreeSlotsOnly)
{
    const struct {
        int freeSlots;
        int filled;
    } cases[] = {{64, 5}, {5, 5}, {3, 3}, {1, 1}, {0, 0}};
    for (const auto& c : cases) {
        ClearRocks();
        // Leave free slots spread out: the last c.freeSlots slots at even indices first.
        for (Rock& rock : rocks) {
            rock.status = RockStatus::Grazed;
        }
        std::vector<int> freeSlots;
        // Odd slots are freed first, so with three free slots they are 1, 3 and 5. The spawner has
        // to skip the taken slots between them.
        for (int slot = 1; slot < MaxRocks && static_cast<int>(freeSlots.size()) < c.freeSlots;
             slot += 2) {
            freeSlots.push_back(slot);
        }
        for (int slot = 0; slot < MaxRocks && static_cast<int>(freeSlots.size()) < c.freeSlots;
             slot += 2) {
            freeSlots.push_back(slot);
        }
        for (int slot : freeSlots) {
            rocks[slot].status = RockStatus::Free;
        }
        SeedRandom(1);
        SpawnRocks();
        // Grazed slots count as in flight: all slots but the free ones, plus those just filled.
        EXPECT_EQ(RocksInFlight(), MaxRocks - c.freeSlots + c.filled) << c.freeSlots << " free";
        std::sort(freeSlots.begin(), freeSlots.end());
        for (size_t i = 0; i < freeSlots.size(); ++i) {
            // After sorting, the lowest `filled` free slots must be Live and the rest still Free.
            // For {3, 3}, slots 1, 3 and 5 all become Live.
            const RockStatus expected = static_cast<int>(i) < c.filled ? RockStatus::Live : RockStatus::Free;
            EXPECT_EQ(rocks[freeSlots[i]].status, expected) << "slot " << freeSlots[i];
        }
        // A full table draws no random numbers.
        if (c.freeSlots == 0) {
            std::mt19937 generator(1);
            // The next draw still equals the generator's first, so SpawnRocks drew nothing.
            EXPECT_EQ(static_cast<uint32_t>(RandomUpTo(99)), UpTo(generator, 99));
        }
    }
    ClearRocks();
}

TEST(MoveRocks, MovesSpinsAndFreesOutsideTheArea)
{
    const struct {
        float x, y, vx, vy;
        // The cases bound the area after the move: y up to 536 and down to -56, and x from -48 to
        // 464. One step past any bound frees the rock.
        bool freed;
    } cases[] = {
        {100, 535, 0, 2, true},         // reaches 537
        {100, 534, 0, 2, false},        // reaches 536, still inside
        {-46, 100, -2, 2, false},       // x -48 is inside
        {-46.5f, 100, -2, 2, true},     // x -48.5
        {462, 100, 2, 2, false},        // x 464
        {463, 100, 2, 2, true},         // x 465
        {100, -60, 0, 3.5f, true},      // y -56.5
        {100, -59.5f, 0, 3.5f, false},  // y -56
    };
    for (const auto& c : cases) {
        ClearRocks();
        // Field order is status, x, y, vx, vy, angle. Slot 3 shows that slots other than 0 are
        // moved.
        rocks[3] = {RockStatus::Live, c.x, c.y, c.vx, c.vy, 0.25f};
        MoveRocks();
        EXPECT_EQ(rocks[3].status == RockStatus::Free, c.freed) << c.x << "," << c.y;
        // Position and spin are updated even on the pass that frees the rock.
        EXPECT_EQ(rocks[3].x, c.x + c.vx);
        EXPECT_EQ(rocks[3].y, c.y + c.vy);
        EXPECT_EQ(rocks[3].angle, 0.25f + 0.05f);
    }
    // A free slot does not move.
    ClearRocks();
    rocks[0] = {RockStatus::Free, 10, 10, 1, 1, 0};
    MoveRocks();
    EXPECT_EQ(rocks[0].x, 10.0f);
    ClearRocks();
}

Player ShipAt(float x, float y, ShipState state = ShipState::Normal)
{
    Player ship = {};
    ship.x = x;
    ship.y = y;
    ship.state = state;
    // Three lives, so a hit shows as 2.
    ship.lives = 3;
    return ship;
}

TEST(CheckRockContacts, HitAndGrazeDistances)
{
    const struct {
        const char* name;
        float dx, dy;
        RockStatus status;
        bool hit;
        int graze;
        RockStatus statusAfter;
    } cases[] = {
        {"exactly 16 across: graze", 16, 0, RockStatus::Live, false, 250, RockStatus::Grazed},
        {"exactly 16 down: graze", 0, -16, RockStatus::Live, false, 250, RockStatus::Grazed},
        {"just inside 16: hit", 15.99f, 0, RockStatus::Live, true, 0, RockStatus::Live},
        {"exactly 32: nothing", 0, 32, RockStatus::Live, false, 0, RockStatus::Live},
        {"just inside 32: graze", 0, 31.99f, RockStatus::Live, false, 250, RockStatus::Grazed},
        {"already grazed: no second graze", 20, 0, RockStatus::Grazed, false, 0, RockStatus::Grazed},
        {"already grazed can still hit", 3, 4, RockStatus::Grazed, true, 0, RockStatus::Grazed},
        {"free slot ignored", 0, 0, RockStatus::Free, false, 0, RockStatus::Free},
    };
    for (const auto& c : cases) {
        ClearRocks();
        Player ship = ShipAt(200, 300);
        rocks[0] = {c.status, 200 + c.dx, 300 + c.dy, 0, 0, 0};
        // Only the change in explosion starts is compared, since starts add up across tests.
        const int explosions = SoundStateOf(ExplosionSound).starts;
        CheckRockContacts(ship);
        EXPECT_EQ(SoundStateOf(ExplosionSound).starts - explosions, c.hit ? 1 : 0) << c.name;
        EXPECT_EQ(ship.state, c.hit ? ShipState::Exploding : ShipState::Normal) << c.name;
        EXPECT_EQ(ship.lives, c.hit ? 2 : 3) << c.name;
        EXPECT_EQ(ship.grazeScore, c.graze) << c.name;
        EXPECT_EQ(rocks[0].status, c.statusAfter) << c.name;
        EXPECT_EQ(rocks[0].x, 200 + c.dx) << c.name;  // a hit leaves the rock as it was
    }
    ClearRocks();
}

TEST(CheckRockContacts, OneLifePerFrameAndNoGrazeAfterTheHit)
{
    ClearRocks();
    Player ship = ShipAt(200, 300);
    ship.timer = 9;
    // At distance 5, distance 3 and distance 20 from the ship. Only one life is lost, the timer is
    // reset to 0, and the later graze is not given.
    rocks[2] = {RockStatus::Live, 205, 300, 0, 0, 0};  // hit
    rocks[5] = {RockStatus::Live, 200, 303, 0, 0, 0};  // would hit too
    rocks[9] = {RockStatus::Live, 220, 300, 0, 0, 0};  // would graze
    const int explosions = SoundStateOf(ExplosionSound).starts;
    CheckRockContacts(ship);
    EXPECT_EQ(SoundStateOf(ExplosionSound).starts - explosions, 1);  // one explosion
    EXPECT_EQ(ship.lives, 2);
    EXPECT_EQ(ship.timer, 0);
    EXPECT_EQ(ship.grazeScore, 0);
    EXPECT_EQ(rocks[9].status, RockStatus::Live);
    ClearRocks();
}

TEST(CheckRockContacts, NothingWhileNotNormal)
{
    // In either state nothing changes, not even the graze, so rock 1 can still be grazed once the
    // ship is Normal again.
    for (ShipState state : {ShipState::Invulnerable, ShipState::Exploding}) {
        ClearRocks();
        Player ship = ShipAt(200, 300, state);
        ship.timer = 4;
        rocks[0] = {RockStatus::Live, 200, 300, 0, 0, 0};
        rocks[1] = {RockStatus::Live, 220, 300, 0, 0, 0};
        CheckRockContacts(ship);
        EXPECT_EQ(ship.lives, 3);
        EXPECT_EQ(ship.state, state);
        EXPECT_EQ(ship.timer, 4);
        EXPECT_EQ(ship.grazeScore, 0);
        EXPECT_EQ(rocks[1].status, RockStatus::Live);  // can still be grazed later
    }
    ClearRocks();
}

TEST(DrawRocks, DrawsFlyingRocksOnly)
{
    ClearRocks();
    ClearDrawTarget();
    const std::vector<uint32_t> empty = ReadScreen();
    rocks[0] = {RockStatus::Free, 100, 100, 0, 0, 0};
    rocks[1] = {RockStatus::Live, 200, 100, 0, 0, 0.5f};
    rocks[2] = {RockStatus::Grazed, 300, 100, 0, 0, 0};
    DrawRocks();
    const std::vector<uint32_t> drawn = ReadScreen();
    // The 32×32 box around each rock's centre. The Free rock leaves it untouched, while Live and
    // Grazed rocks are both drawn.
    EXPECT_EQ(CountChanged(empty, drawn, 84, 84, 32, 32), 0);
    EXPECT_GT(CountChanged(empty, drawn, 184, 84, 32, 32), 0);
    EXPECT_GT(CountChanged(empty, drawn, 284, 84, 32, 32), 0);
    ClearRocks();
}

}  // namespace
