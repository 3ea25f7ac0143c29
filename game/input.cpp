// Keyboard sampling: the eight keys the game reads, once per frame, into the
// held and pressed key sets.
#include "game/game.h"

const KeyCode InputKeyCodes[InputKeyCount] = {
    KeyLeft,
    KeyUp,
    KeyRight,
    KeyDown,
    KeyLeftShift,
    KeyReturn,
    KeySpace,
    KeyEscape,
};

uint8_t heldKeys = 0;
uint8_t pressedKeys = 0;

bool SampleInput()
{
    const uint8_t previous = heldKeys;
    if (ProcessMessages() != 0) {
        return false;
    }
    heldKeys = 0;
    for (int bit = 0; bit < InputKeyCount; ++bit) {
        if (IsKeyDown(InputKeyCodes[bit]) != 0) {
            heldKeys |= static_cast<uint8_t>(1u << bit);
        }
    }
    pressedKeys = heldKeys & static_cast<uint8_t>(~previous);
    return true;
}
