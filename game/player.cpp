// The player's ship: steering, clamping, drawing and its hit/blink cycle.
#include "game/game.h"

Player player = {};

static constexpr int ExplosionFirstCell = 4;
static constexpr int ExplosionCellFrames = 6;
static constexpr int LastLifeEndFrames = 10;  // the run ends once the timer passes this

void MovePlayer(Player& ship)
{
    float dx = ship.speedX;
    float dy = ship.speedY;
    if ((heldKeys & InputLeft) != 0) {
        ship.facing = -1;
        dx = -dx;
    } else if ((heldKeys & InputRight) != 0) {
        ship.facing = 1;
    } else {
        ship.facing = 0;
        dx = 0.0f;
    }
    if ((heldKeys & InputUp) != 0) {
        dy = -dy;
    } else if ((heldKeys & InputDown) == 0) {
        dy = 0.0f;
    }
    if (dx != 0.0f && dy != 0.0f) {
        dx = dx * DiagonalFactor;
        dy = dy * DiagonalFactor;
    }
    if ((heldKeys & InputSlow) != 0) {
        dx = dx * 0.5f;
        dy = dy * 0.5f;
    }
    ship.x = ship.x + dx;
    ship.y = ship.y + dy;
    if (ship.x < PlayerMinX) {
        ship.x = PlayerMinX;
    } else if (ship.x > PlayerMaxX) {
        ship.x = PlayerMaxX;
    }
    if (ship.y < PlayerMinY) {
        ship.y = PlayerMinY;
    } else if (ship.y > PlayerMaxY) {
        ship.y = PlayerMaxY;
    }
    ship.timer += 1;
}

static void DrawShipCell(const Player& ship, ImageHandle cell)
{
    DrawImageAt(ship.x - 16.0f, ship.y - 16.0f, cell, 1);
}

// A facing outside -1..+1 cannot come from MovePlayer; keep the cell index in range anyway.
static ImageHandle FacingCell(const Player& ship)
{
    const int facing = ship.facing < -1 ? -1 : (ship.facing > 1 ? 1 : ship.facing);
    return CharCells[facing + 1];
}

void DrawPlayer(Player& ship)
{
    switch (ship.state) {
    case Invulnerable:
        if (ship.timer % BlinkPeriod == 0) {
            return;  // the blink
        }
        if (ship.timer > InvulnerableFrames) {
            ship.state = Normal;
            ship.timer = 0;
        }
        SetDrawBrightness(DimBrightness, DimBrightness, DimBrightness);
        DrawShipCell(ship, FacingCell(ship));
        SetDrawBrightness(255, 255, 255);
        break;
    case Normal:
        DrawShipCell(ship, FacingCell(ship));
        break;
    case Exploding:
        if (ship.timer >= 0 && ship.timer < ExplosionFrames) {
            DrawShipCell(ship, CharCells[ExplosionFirstCell + ship.timer / ExplosionCellFrames]);
        } else if (ship.timer >= ExplosionFrames) {
            ship.state = Invulnerable;
            ship.timer = 0;
        }
        if (ship.timer > LastLifeEndFrames && ship.lives <= 0) {
            gameState = LivesGone;
        }
        break;
    default:
        break;
    }
}
