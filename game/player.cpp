// The player's ship: steering, clamping, its hit/blink cycle, and drawing.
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

void DrawPlayer(const Player& ship)
{
    switch (ship.state) {
    case ShipState::Invulnerable:
        if (ship.timer % BlinkPeriod == 0) {
            return;  // the blink
        }
        SetDrawBrightness(DimBrightness, DimBrightness, DimBrightness);
        DrawShipCell(ship, FacingCell(ship));
        SetDrawBrightness(255, 255, 255);
        return;
    case ShipState::Normal:
        DrawShipCell(ship, FacingCell(ship));
        return;
    case ShipState::Exploding:
        if (ship.timer >= 0 && ship.timer < ExplosionFrames) {
            DrawShipCell(ship, CharCells[ExplosionFirstCell + ship.timer / ExplosionCellFrames]);
        }
        return;
    }
    AbortOnImpossibleState("ship state", static_cast<int>(ship.state));
}

bool StepShipState(Player& ship)
{
    switch (ship.state) {
    case ShipState::Invulnerable:
        // A blink frame never ends the invulnerability: the first frame past
        // its length that shows the ship does, and still shows it dimmed.
        if (ship.timer % BlinkPeriod != 0 && ship.timer > InvulnerableFrames) {
            ship.state = ShipState::Normal;
            ship.timer = 0;
        }
        return false;
    case ShipState::Normal:
        return false;
    case ShipState::Exploding:
        if (ship.timer >= ExplosionFrames) {
            ship.state = ShipState::Invulnerable;
            ship.timer = 0;
        }
        return ship.timer > LastLifeEndFrames && ship.lives <= 0;
    }
    AbortOnImpossibleState("ship state", static_cast<int>(ship.state));
}
