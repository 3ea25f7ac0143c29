// The rock field: spawning, motion, hits and grazes, drawing.
#include "game/game.h"

Rock rocks[MaxRocks] = {};

static constexpr float LeaveMinX = -48.0f;
static constexpr float LeaveMaxX = 464.0f;
static constexpr float LeaveMinY = -56.0f;
static constexpr float LeaveMaxY = 536.0f;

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
        rock.x = static_cast<float>(RandomUpTo(36800) / 100.0 + 16);
        rock.y = static_cast<float>(RandomUpTo(4000) / 100.0 - 50);
        rock.vx = static_cast<float>(RandomUpTo(40) / 10.0 - 2);
        rock.vy = static_cast<float>(RandomUpTo(20) / 10.0 + 2);
        rock.angle = static_cast<float>(RandomUpTo(10) / 100.0);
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
