// Keyboard sampling: the eight keys the game reads, once per frame, into the
// held and pressed key sets, and the game controllers' controls that hold them.
#include <iterator>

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

// Each of the eight keys has at least one control; keyboard and pads work together.
static const PadBinding GamePadBindings[] = {
    {PadControl::DpadLeft, KeyLeft},
    {PadControl::DpadUp, KeyUp},
    {PadControl::DpadRight, KeyRight},
    {PadControl::DpadDown, KeyDown},
    {PadControl::StickLeft, KeyLeft},
    {PadControl::StickUp, KeyUp},
    {PadControl::StickRight, KeyRight},
    {PadControl::StickDown, KeyDown},
    {PadControl::A, KeyReturn},
    {PadControl::Start, KeyReturn},
    {PadControl::B, KeySpace},
    {PadControl::X, KeyLeftShift},
    {PadControl::LeftShoulder, KeyLeftShift},
    {PadControl::RightShoulder, KeyLeftShift},
    {PadControl::Back, KeyEscape},
};

uint8_t heldKeys = 0;
uint8_t pressedKeys = 0;
uint8_t previousHeldKeys = 0;

static struct {
    bool driven;  // the keys come from DriveKeys
    uint8_t keys;
} INPUT;

bool SampleInput()
{
    previousHeldKeys = heldKeys;
    if (ProcessMessages() != 0) {
        return false;
    }
    heldKeys = 0;
    for (int bit = 0; bit < InputKeyCount; ++bit) {
        const bool played = !INPUT.driven || InputKeyCodes[bit] == KeyEscape;
        if (played && IsKeyDown(InputKeyCodes[bit]) != 0) {
            heldKeys |= static_cast<uint8_t>(1u << bit);
        }
    }
    if (INPUT.driven) {
        heldKeys |= INPUT.keys;
    }
    pressedKeys = heldKeys & static_cast<uint8_t>(~previousHeldKeys);
    return true;
}

void DriveKeys(uint8_t keys)
{
    INPUT.driven = true;
    INPUT.keys = keys;
}

void RegisterPadBindings()
{
    KitSetPadBindings(GamePadBindings, int(std::size(GamePadBindings)));
}
