// Keyboard sampling: held and pressed key sets.
#include <gtest/gtest.h>

#include "game_test_support.h"

namespace {

// Sets only the listed scan codes as down in a 256-entry key-state array, leaving every other
// entry zero, and hands it to the kit so the next SampleInput reads exactly those keys.
void InjectScanCodes(std::initializer_list<int> codes)
{
    unsigned char down[256] = {};
    for (int code : codes) {
        down[code] = 1;
    }
    KitInjectKeyState(down);
}

TEST(SampleInput, EachKeyHasItsBit)
{
    const struct {
        KeyCode key;
        uint8_t bit;
    } cases[] = {
        {KeyLeft, InputLeft},
        {KeyUp, InputUp},
        {KeyRight, InputRight},
        {KeyDown, InputDown},
        {KeyLeftShift, InputSlow},
        {KeyReturn, InputEnter},
        {KeySpace, InputSpace},
        {KeyEscape, InputEscape},
    };
    for (const auto& c : cases) {
        // Clearing heldKeys before each key means no bit was held at the previous sample, so the
        // pressed set must equal the held set, which is the single bit of this key.
        heldKeys = 0;
        InjectScanCodes({c.key});
        ASSERT_TRUE(SampleInput());
        EXPECT_EQ(heldKeys, c.bit) << "key " << c.key;
        EXPECT_EQ(pressedKeys, c.bit) << "key " << c.key;
    }
}

TEST(SampleInput, OtherKeysAreNotRead)
{
    heldKeys = 0;
    // Right shift, numpad Enter and scan code 30 map to no input bit, so both sets must stay empty
    // even though these keys are down.
    InjectScanCodes({KeyRightShift, KeyNumpadEnter, 30 /* A */});
    ASSERT_TRUE(SampleInput());
    EXPECT_EQ(heldKeys, 0);
    EXPECT_EQ(pressedKeys, 0);
}

TEST(SampleInput, PressedOnlyOnTheEdge)
{
    // Each row is one sample: the keys down, then the held and pressed sets expected.
    const struct {
        uint8_t down;
        uint8_t held;
        uint8_t pressed;
    } samples[] = {
        {0, 0, 0},
        {InputEnter, InputEnter, InputEnter},
        {InputEnter, InputEnter, 0},  // no repeat while held
        {InputEnter | InputLeft, InputEnter | InputLeft, InputLeft},
        {InputLeft | InputRight, InputLeft | InputRight, InputRight},  // both bits held together
        {0, 0, 0},
        {InputEnter, InputEnter, InputEnter},  // up once, so pressed again
        {InputEnter | InputSpace, InputEnter | InputSpace, InputSpace},
    };
    // Each row's pressed set is its held set minus what the previous row held. For example, row 3
    // holds Enter|Left after Enter alone, so only Left is pressed.
    heldKeys = 0;
    int row = 0;
    for (const auto& sample : samples) {
        HoldKeys(sample.down);
        ASSERT_TRUE(SampleInput());
        EXPECT_EQ(heldKeys, sample.held) << "sample " << row;
        EXPECT_EQ(pressedKeys, sample.pressed) << "sample " << row;
        ++row;
    }
}

TEST(SampleInput, EscapeHeldAtTheFirstSampleCountsAsPressed)
{
    // With nothing recorded as held before, a key already down at the first sample has no earlier
    // held bit, so it is reported as a fresh press.
    heldKeys = 0;  // as at program start
    HoldKeys(InputEscape);
    ASSERT_TRUE(SampleInput());
    EXPECT_EQ(pressedKeys, InputEscape);
}

}  // namespace
