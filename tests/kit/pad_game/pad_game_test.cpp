// The game played with a pad through its own frame loop: the D-pad and the
// stick steer the ship as the arrows do, A confirms once per press, Back
// ends the loop as Escape does. The game's assets come from the working
// directory, as in the game's own tests.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "game/game.h"
#include "game/headless.h"
#include "kit/kit_test_hooks.h"
#include "virtual_pad.h"

namespace {

SDL_Joystick* pad = nullptr;

void RefuseMessageBox(const char* text, const char*, unsigned)
{
    ADD_FAILURE() << "message box: " << text;
}

// The kit runs headless for the whole program with one virtual controller
// plugged in.
class HeadlessGameWithPad : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(StartHeadlessGame("kit_pad_game_tests", RefuseMessageBox));
        ASSERT_TRUE(RunFramePass());
        ASSERT_EQ(gameState, GameState::Title);

        pad = AttachPad();
        ASSERT_NE(pad, nullptr);
    }
    void TearDown() override
    {
        EndHeadlessGame();  // quits SDL whole, the virtual pad with it
    }
};

// What the player holds for the coming samples: pad buttons, the left stick
// across, and keyboard keys.
struct Holding {
    std::initializer_list<SDL_GameControllerButton> buttons;
    Sint16 stickX = 0;
    std::initializer_list<KeyCode> keys = {};
};

void Hold(const Holding& holding)
{
    for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button) {
        bool down = false;
        for (SDL_GameControllerButton held : holding.buttons) {
            down = down || held == button;
        }
        SDL_JoystickSetVirtualButton(pad, button, down ? SDL_PRESSED : SDL_RELEASED);
    }
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, holding.stickX);
    unsigned char down[256] = {};
    for (KeyCode key : holding.keys) {
        down[key] = 1;
    }
    KitInjectKeyState(down);
}

// The first frame of a fresh run, nothing held.
void StartRun()
{
    Hold({});
    gameState = GameState::NewRun;
    ASSERT_TRUE(RunFramePass());
    ASSERT_EQ(gameState, GameState::Playing);
}

struct Position {
    float x, y;
    bool operator==(const Position&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Position& p)
{
    return out << "(" << p.x << ", " << p.y << ")";
}

// Where the ship is after a few frames of a fresh run with this held.
Position ShipAfterHolding(const Holding& holding)
{
    StartRun();
    Hold(holding);
    for (int frame = 0; frame < 10; ++frame) {
        EXPECT_TRUE(RunFramePass());
    }
    return {player.x, player.y};
}

// The game's bindings, as the README's table of pad controls gives them.
TEST(GameWithPad, EachControlHoldsItsKey)
{
    const struct {
        const char* name;
        Holding pad;
        uint8_t held;
    } cases[] = {
        {"D-pad left", {{SDL_CONTROLLER_BUTTON_DPAD_LEFT}}, InputLeft},
        {"D-pad up", {{SDL_CONTROLLER_BUTTON_DPAD_UP}}, InputUp},
        {"D-pad right", {{SDL_CONTROLLER_BUTTON_DPAD_RIGHT}}, InputRight},
        {"D-pad down", {{SDL_CONTROLLER_BUTTON_DPAD_DOWN}}, InputDown},
        {"stick left", {{}, -32768}, InputLeft},
        {"stick right", {{}, 32767}, InputRight},
        {"A", {{SDL_CONTROLLER_BUTTON_A}}, InputEnter},
        {"Start", {{SDL_CONTROLLER_BUTTON_START}}, InputEnter},
        {"B", {{SDL_CONTROLLER_BUTTON_B}}, InputSpace},
        {"X", {{SDL_CONTROLLER_BUTTON_X}}, InputSlow},
        {"left shoulder", {{SDL_CONTROLLER_BUTTON_LEFTSHOULDER}}, InputSlow},
        {"right shoulder", {{SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}}, InputSlow},
        {"Back", {{SDL_CONTROLLER_BUTTON_BACK}}, InputEscape},
        {"the other buttons",
         {{SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_BUTTON_LEFTSTICK,
           SDL_CONTROLLER_BUTTON_RIGHTSTICK}},
         0},
    };
    for (const auto& c : cases) {
        Hold(c.pad);
        ASSERT_TRUE(SampleInput());
        EXPECT_EQ(heldKeys, c.held) << c.name;
    }
    Hold({});
    ASSERT_TRUE(SampleInput());
}

TEST(GameWithPad, PadSteersAsTheKeysDo)
{
    const struct {
        const char* name;
        Holding pad;
        Holding keyboard;
    } cases[] = {
        {"left", {{SDL_CONTROLLER_BUTTON_DPAD_LEFT}}, {{}, 0, {KeyLeft}}},
        {"up", {{SDL_CONTROLLER_BUTTON_DPAD_UP}}, {{}, 0, {KeyUp}}},
        {"right", {{SDL_CONTROLLER_BUTTON_DPAD_RIGHT}}, {{}, 0, {KeyRight}}},
        {"down", {{SDL_CONTROLLER_BUTTON_DPAD_DOWN}}, {{}, 0, {KeyDown}}},
        {"up and left, slowly",
         {{SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_X}},
         {{}, 0, {KeyUp, KeyLeft, KeyLeftShift}}},
        {"stick right", {{}, 32767}, {{}, 0, {KeyRight}}},
    };
    const Position still = ShipAfterHolding({});
    for (const auto& c : cases) {
        const Position byKeyboard = ShipAfterHolding(c.keyboard);
        EXPECT_NE(byKeyboard, still) << c.name;
        EXPECT_EQ(ShipAfterHolding(c.pad), byKeyboard) << c.name;
    }
}

TEST(GameWithPad, AConfirmsOncePerPress)
{
    // One row per sample: what is held, and whether that sample confirms.
    const struct {
        Holding holding;
        bool confirm;
    } samples[] = {
        {{{SDL_CONTROLLER_BUTTON_A}}, true},
        {{{SDL_CONTROLLER_BUTTON_A}}, false},
        {{{SDL_CONTROLLER_BUTTON_A}}, false},
        {{}, false},
        {{{SDL_CONTROLLER_BUTTON_A}}, true},
        {{{SDL_CONTROLLER_BUTTON_START}}, false},  // Return stays down across the change
        {{{}, 0, {KeyReturn}}, false},             // and across the keyboard taking over
        {{}, false},
        {{{SDL_CONTROLLER_BUTTON_B}}, true},
    };
    Hold({});
    ASSERT_TRUE(SampleInput());
    int row = 0;
    for (const auto& sample : samples) {
        Hold(sample.holding);
        ASSERT_TRUE(SampleInput());
        EXPECT_EQ(IsConfirm(), sample.confirm) << "sample " << row++;
    }
}

TEST(GameWithPad, BackEndsTheLoopAsEscapeDoes)
{
    const struct {
        const char* name;
        Holding holding;
    } cases[] = {
        {"Escape", {{}, 0, {KeyEscape}}},
        {"Back", {{SDL_CONTROLLER_BUTTON_BACK}}},
    };
    for (const auto& c : cases) {
        StartRun();
        EXPECT_TRUE(RunFramePass()) << c.name;
        Hold(c.holding);
        EXPECT_FALSE(RunFramePass()) << c.name;
        EXPECT_EQ(frameCounter, 2) << c.name << ": the game step of that frame still runs";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new HeadlessGameWithPad);
    return RUN_ALL_TESTS();
}
