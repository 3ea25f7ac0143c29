// Game controllers through IsKeyDown: each control holds the keys it is
// bound to, the stick has a dead zone, keyboard and pads combine, bindings
// are replaced and checked, and pads come and go while the kit runs. Driven
// by SDL's virtual controllers.
#include <SDL.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "headless_kit.h"
#include "virtual_pad.h"

namespace {

// Bindings of the tests' own: the kit maps whatever the program binds. Most
// controls hold a key of their own; Start holds two keys, X and the left
// shoulder share one, and Guide and the right shoulder hold nothing.
constexpr KeyCode KeyTab = 15, KeyY = 21, KeyR = 19, KeyS = 31, KeyL = 38;
const PadBinding testBindings[] = {
    {PadControl::DpadLeft, KeyLeft},
    {PadControl::DpadUp, KeyUp},
    {PadControl::DpadRight, KeyRight},
    {PadControl::DpadDown, KeyDown},
    {PadControl::StickLeft, KeyLeft},
    {PadControl::StickUp, KeyUp},
    {PadControl::StickRight, KeyRight},
    {PadControl::StickDown, KeyDown},
    {PadControl::A, KeyReturn},
    {PadControl::B, KeySpace},
    {PadControl::X, KeyLeftShift},
    {PadControl::LeftShoulder, KeyLeftShift},
    {PadControl::Y, KeyY},
    {PadControl::Back, KeyEscape},
    {PadControl::Start, KeyS},
    {PadControl::Start, KeyTab},
    {PadControl::LeftStickPress, KeyL},
    {PadControl::RightStickPress, KeyR},
};
const KeyCode boundKeys[] = {KeyLeft, KeyUp, KeyRight, KeyDown, KeyLeftShift, KeyReturn, KeySpace, KeyEscape,
                             KeyTab, KeyY, KeyR, KeyS, KeyL};

void BindTestControls()
{
    ASSERT_EQ(KitSetPadBindings(testBindings, int(std::size(testBindings))), 0);
}

// Unplugs a pad; device numbers shift as pads come and go, the instance stays.
void DetachPad(SDL_Joystick* pad)
{
    SDL_JoystickID id = SDL_JoystickInstanceID(pad);
    SDL_JoystickClose(pad);
    for (int device = 0; device < SDL_NumJoysticks(); ++device) {
        if (SDL_JoystickGetDeviceInstanceID(device) == id) {
            EXPECT_EQ(SDL_JoystickDetachVirtual(device), 0) << SDL_GetError();
            return;
        }
    }
    ADD_FAILURE() << "pad " << id << " is not plugged in";
}

struct PadState {
    std::initializer_list<SDL_GameControllerButton> buttons;
    Sint16 leftX = 0;
    Sint16 leftY = 0;
};

void SetPad(SDL_Joystick* pad, const PadState& state)
{
    for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button) {
        bool down = false;
        for (SDL_GameControllerButton held : state.buttons) {
            down = down || held == button;
        }
        SDL_JoystickSetVirtualButton(pad, button, down ? SDL_PRESSED : SDL_RELEASED);
    }
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, state.leftX);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, state.leftY);
}

void InjectKeys(std::initializer_list<KeyCode> keys)
{
    unsigned char down[256] = {};
    for (KeyCode key : keys) {
        down[key] = 1;
    }
    KitInjectKeyState(down);
}

// The bound keys that are down after one pump of the messages, in the
// order of boundKeys.
std::vector<KeyCode> HeldAfterPump()
{
    EXPECT_EQ(ProcessMessages(), 0);
    std::vector<KeyCode> held;
    for (KeyCode key : boundKeys) {
        if (IsKeyDown(key)) {
            held.push_back(key);
        }
    }
    return held;
}

using Keys = std::vector<KeyCode>;

class Pad : public HeadlessKit {
protected:
    void SetUp() override
    {
        HeadlessKit::SetUp();
        BindTestControls();
    }
    void TearDown() override
    {
        KitSetPadBindings(nullptr, 0);
        KitInjectKeyState(nullptr);
        HeadlessKit::TearDown();
    }
};

TEST_F(Pad, EachControlHoldsItsKeys)
{
    const struct {
        const char* name;
        PadState state;
        Keys held;
    } cases[] = {
        {"D-pad left", {{SDL_CONTROLLER_BUTTON_DPAD_LEFT}}, {KeyLeft}},
        {"D-pad up", {{SDL_CONTROLLER_BUTTON_DPAD_UP}}, {KeyUp}},
        {"D-pad right", {{SDL_CONTROLLER_BUTTON_DPAD_RIGHT}}, {KeyRight}},
        {"D-pad down", {{SDL_CONTROLLER_BUTTON_DPAD_DOWN}}, {KeyDown}},
        {"A", {{SDL_CONTROLLER_BUTTON_A}}, {KeyReturn}},
        {"B", {{SDL_CONTROLLER_BUTTON_B}}, {KeySpace}},
        {"X", {{SDL_CONTROLLER_BUTTON_X}}, {KeyLeftShift}},
        {"Y", {{SDL_CONTROLLER_BUTTON_Y}}, {KeyY}},
        {"left shoulder, bound to X's key", {{SDL_CONTROLLER_BUTTON_LEFTSHOULDER}}, {KeyLeftShift}},
        {"X and the left shoulder", {{SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_LEFTSHOULDER}}, {KeyLeftShift}},
        {"Back", {{SDL_CONTROLLER_BUTTON_BACK}}, {KeyEscape}},
        {"Start, bound to two keys", {{SDL_CONTROLLER_BUTTON_START}}, {KeyTab, KeyS}},
        {"left stick pressed", {{SDL_CONTROLLER_BUTTON_LEFTSTICK}}, {KeyL}},
        {"right stick pressed", {{SDL_CONTROLLER_BUTTON_RIGHTSTICK}}, {KeyR}},
        {"unbound buttons", {{SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}}, {}},
        {"stick fully left", {{}, -32768, 0}, {KeyLeft}},
        {"stick fully up", {{}, 0, -32768}, {KeyUp}},
        {"stick fully right", {{}, 32767, 0}, {KeyRight}},
        {"stick fully down", {{}, 0, 32767}, {KeyDown}},
        {"stick a third of the way right", {{}, 11000, 0}, {KeyRight}},
        {"stick nudged, inside the dead zone", {{}, 6000, -6000}, {}},
        {"stick to the upper right", {{}, 23170, -23170}, {KeyUp, KeyRight}},
        {"stick left with A held", {{SDL_CONTROLLER_BUTTON_A}, -32768, 0}, {KeyLeft, KeyReturn}},
        {"D-pad left, stick right", {{SDL_CONTROLLER_BUTTON_DPAD_LEFT}, 32767, 0}, {KeyLeft, KeyRight}},
    };
    SDL_Joystick* pad = AttachPad();
    ASSERT_NE(pad, nullptr);
    for (const auto& c : cases) {
        SetPad(pad, c.state);
        EXPECT_EQ(HeldAfterPump(), c.held) << c.name;
        SetPad(pad, {});
        EXPECT_EQ(HeldAfterPump(), Keys {}) << c.name << ", let go";
    }
    DetachPad(pad);
}

TEST_F(Pad, KeyboardAndPadCombine)
{
    const struct {
        std::initializer_list<KeyCode> keyboard;
        PadState pad;
        Keys held;
    } cases[] = {
        {{KeyReturn}, {}, {KeyReturn}},
        {{}, {{SDL_CONTROLLER_BUTTON_A}}, {KeyReturn}},
        {{KeyReturn}, {{SDL_CONTROLLER_BUTTON_A}}, {KeyReturn}},
        {{KeyLeft}, {{SDL_CONTROLLER_BUTTON_DPAD_RIGHT}}, {KeyLeft, KeyRight}},
        {{KeySpace}, {{SDL_CONTROLLER_BUTTON_BACK}, 0, 32767}, {KeyDown, KeySpace, KeyEscape}},
    };
    SDL_Joystick* pad = AttachPad();
    ASSERT_NE(pad, nullptr);
    int row = 0;
    for (const auto& c : cases) {
        InjectKeys(c.keyboard);
        SetPad(pad, c.pad);
        EXPECT_EQ(HeldAfterPump(), c.held) << "row " << row++;
    }
    DetachPad(pad);
}

// Bindings may change while pads hold their controls; a refused table
// changes nothing, and no table at all leaves the pads holding nothing.
TEST_F(Pad, BindingsAreReplacedAndChecked)
{
    SDL_Joystick* pad = AttachPad();
    ASSERT_NE(pad, nullptr);
    SetPad(pad, {{SDL_CONTROLLER_BUTTON_A}, -32768, 0});
    EXPECT_EQ(HeldAfterPump(), (Keys {KeyLeft, KeyReturn}));

    const PadBinding aIsSpace[] = {{PadControl::A, KeySpace}};
    ASSERT_EQ(KitSetPadBindings(aIsSpace, 1), 0);
    EXPECT_EQ(HeldAfterPump(), Keys {KeySpace});

    PadBinding tooMany[MaxPadBindings + 1];
    std::fill(std::begin(tooMany), std::end(tooMany), PadBinding {PadControl::A, KeyReturn});
    const PadBinding pastLastControl[] = {{PadControl::Count, KeyReturn}};
    const PadBinding negativeControl[] = {{PadControl(-1), KeyReturn}};
    const PadBinding keyPast255[] = {{PadControl::A, 256}};
    const PadBinding negativeKey[] = {{PadControl::A, -1}};
    const PadBinding badAfterGood[] = {{PadControl::A, KeyReturn}, {PadControl::Count, KeyReturn}};
    const struct {
        const char* name;
        const PadBinding* bindings;
        int count;
        const char* reason;  // a part of KitLastError()
    } refused[] = {
        {"control past the last", pastLastControl, 1, "no pad control"},
        {"negative control", negativeControl, 1, "no pad control -1"},
        {"key past 255", keyPast255, 1, "no key 256"},
        {"negative key", negativeKey, 1, "no key -1"},
        {"a bad row after a good one", badAfterGood, 2, "no pad control"},
        {"more rows than the kit keeps", tooMany, MaxPadBindings + 1, "pad bindings (0 to"},
        {"negative count", aIsSpace, -1, "-1 pad bindings"},
        {"rows missing", nullptr, 1, "no pad bindings given"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(KitSetPadBindings(r.bindings, r.count), -1) << r.name;
        EXPECT_NE(std::string(KitLastError()).find(r.reason), std::string::npos) << r.name << ": " << KitLastError();
        EXPECT_EQ(HeldAfterPump(), Keys {KeySpace}) << r.name;
    }
    ASSERT_EQ(KitSetPadBindings(tooMany, MaxPadBindings), 0);
    EXPECT_EQ(HeldAfterPump(), Keys {KeyReturn});

    ASSERT_EQ(KitSetPadBindings(nullptr, 0), 0);
    EXPECT_EQ(HeldAfterPump(), Keys {});
    DetachPad(pad);
}

// Pads plugged in and out while keys are held: each plug-in is read from the
// next pump on, and unplugging a pad lets go of what it held.
TEST_F(Pad, PadsComeAndGo)
{
    EXPECT_EQ(HeldAfterPump(), Keys {});
    SDL_Joystick* first = AttachPad();
    ASSERT_NE(first, nullptr);
    SetPad(first, {{SDL_CONTROLLER_BUTTON_DPAD_LEFT}});
    EXPECT_EQ(HeldAfterPump(), Keys {KeyLeft});

    SDL_Joystick* second = AttachPad();
    ASSERT_NE(second, nullptr);
    SetPad(second, {{SDL_CONTROLLER_BUTTON_A}});
    EXPECT_EQ(HeldAfterPump(), (Keys {KeyLeft, KeyReturn}));

    DetachPad(first);
    EXPECT_EQ(HeldAfterPump(), Keys {KeyReturn});
    DetachPad(second);
    EXPECT_EQ(HeldAfterPump(), Keys {});

    // Plugged in and out more often than there is room for pads at once.
    for (int plug = 0; plug < 12; ++plug) {
        SDL_Joystick* pad = AttachPad();
        ASSERT_NE(pad, nullptr);
        SetPad(pad, {{SDL_CONTROLLER_BUTTON_B}});
        EXPECT_EQ(HeldAfterPump(), Keys {KeySpace}) << "plug " << plug;
        DetachPad(pad);
        EXPECT_EQ(HeldAfterPump(), Keys {}) << "plug " << plug;
    }
}

// A pad plugged in before the game starts sends no plug-in event to the kit.
TEST(PadAtStart, IsReadFromTheFirstPump)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    SDL_Joystick* pad = AttachPad();
    ASSERT_NE(pad, nullptr);
    SetPad(pad, {{SDL_CONTROLLER_BUTTON_DPAD_DOWN}});

    KitSetHeadless(1);
    KitSetAudioEnabled(0);
    SetLogOutput(0);
    SetWindowTitle(("kit_tests " + std::to_string(getpid()) + " PadAtStart").c_str());
    BindTestControls();
    ASSERT_EQ(InitKit(), 0);
    EXPECT_EQ(HeldAfterPump(), Keys {KeyDown});
    EndKit();  // quits SDL whole, the virtual pad with it
    KitSetPadBindings(nullptr, 0);
}

}  // namespace
