// The rock field: spawning, motion, hits and grazes, drawing.
#include "game/game.h"

Rock rocks[MaxRocks] = {};

static constexpr float LeaveMinX = -48.0f;
static constexpr float LeaveMaxX = 464.0f;
static constexpr float LeaveMinY = -56.0f;
static constexpr float LeaveMaxY = 536.0f;

// Where a rock starts and how it moves, each drawn as a whole number of
// steps: x from 16 across 368 pixels and y from 50 above the field across 40,
// in hundredths; a sideways speed of -2 to 2 and a fall speed of 2 to 4
// pixels a frame, in tenths; a starting angle of up to 0.1 radians, in
// hundredths.
static constexpr int SpawnXHundredths = 36800;
static constexpr int SpawnMinX = 16;
static constexpr int SpawnYHundredths = 4000;
static constexpr int SpawnYAbove = 50;
static constexpr int SideSpeedTenths = 40;
static constexpr int SideSpeedMin = -2;
static constexpr int FallSpeedTenths = 20;
static constexpr int FallSpeedMin = 2;
static constexpr int StartAngleHundredths = 10;

static int FirstFreeSlot()
{
    for (int i = 0; i < MaxRocks; ++i) {
        if (rocks[i].status == RockStatus::Free) {
            return i;
        }
    }
    return -1;
}

void SpawnRocks()
{
    for (int attempt = 0; attempt < RocksPerSpawn; ++attempt) {
        const int slot = FirstFreeSlot();
        if (slot < 0) {
            continue;
        }
        // One statement per field: the random draws go in field order, and each
        // value is worked out exactly and rounded to float once.
        Rock& rock = rocks[slot];
        rock.status = RockStatus::Live;
        rock.x = static_cast<float>(RandomUpTo(SpawnXHundredths) / 100.0 + SpawnMinX);
        rock.y = static_cast<float>(RandomUpTo(SpawnYHundredths) / 100.0 - SpawnYAbove);
        rock.vx = static_cast<float>(RandomUpTo(SideSpeedTenths) / 10.0 + SideSpeedMin);
        rock.vy = static_cast<float>(RandomUpTo(FallSpeedTenths) / 10.0 + FallSpeedMin);
        rock.angle = static_cast<float>(RandomUpTo(StartAngleHundredths) / 100.0);
    }
}

void MoveRocks()
{
    for (Rock& rock : rocks) {
        if (rock.status == RockStatus::Free) {
            continue;
        }
        rock.x = rock.x + rock.vx;
        rock.y = rock.y + rock.vy;
        rock.angle = rock.angle + RockSpin;
        if (rock.x < LeaveMinX || rock.x > LeaveMaxX || rock.y < LeaveMinY || rock.y > LeaveMaxY) {
            rock.status = RockStatus::Free;
        }
    }
}

void CheckRockContacts(Player& ship)
{
    for (Rock& rock : rocks) {
        if (ship.state != ShipState::Normal) {
            continue;  // after a hit the remaining slots are not tested
        }
        if (rock.status == RockStatus::Free) {
            continue;
        }
        const float dy = ship.y - rock.y;
        const float dx = ship.x - rock.x;
        const float dySquared = dy * dy;
        const float dxSquared = dx * dx;
        const float distanceSquared = dySquared + dxSquared;
        if (distanceSquared < HitDistanceSquared) {
            ship.lives -= 1;
            ship.timer = 0;
            ship.state = ShipState::Exploding;
            PlayExplosion();
        } else if (distanceSquared < GrazeDistanceSquared && rock.status != RockStatus::Grazed) {
            ship.grazeScore += GrazeScore;
            rock.status = RockStatus::Grazed;
        }
    }
}

void DrawRocks()
{
    for (const Rock& rock : rocks) {
        if (rock.status != RockStatus::Free) {
            DrawImageRotated(rock.x, rock.y, 1.0, rock.angle, CharCells[3], 1, 0);
        }
    }
}

int RocksInFlight()
{
    int count = 0;
    for (const Rock& rock : rocks) {
        if (rock.status != RockStatus::Free) {
            ++count;
        }
    }
    return count;
}
