// Keys: state by DirectInput scan code, read from SDL's keyboard state as the
// message pump last left it (or from a state a test injected in its place),
// combined with every game controller plugged in, whose controls stand for
// the keys the program bound them to.
#include <SDL.h>

#include <atomic>
#include <cstring>

#include "kit/backend.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"

struct KeyMapping {
    KeyCode key;
    SDL_Scancode scancode;
};

// DirectInput numbering on the left. Keys with two places on the keyboard
// (Shift, Return, Control, Alt) have distinct codes and never alias.
static const KeyMapping keyMappings[] = {
    {1, SDL_SCANCODE_ESCAPE},
    {2, SDL_SCANCODE_1},
    {3, SDL_SCANCODE_2},
    {4, SDL_SCANCODE_3},
    {5, SDL_SCANCODE_4},
    {6, SDL_SCANCODE_5},
    {7, SDL_SCANCODE_6},
    {8, SDL_SCANCODE_7},
    {9, SDL_SCANCODE_8},
    {10, SDL_SCANCODE_9},
    {11, SDL_SCANCODE_0},
    {12, SDL_SCANCODE_MINUS},
    {13, SDL_SCANCODE_EQUALS},
    {14, SDL_SCANCODE_BACKSPACE},
    {15, SDL_SCANCODE_TAB},
    {16, SDL_SCANCODE_Q},
    {17, SDL_SCANCODE_W},
    {18, SDL_SCANCODE_E},
    {19, SDL_SCANCODE_R},
    {20, SDL_SCANCODE_T},
    {21, SDL_SCANCODE_Y},
    {22, SDL_SCANCODE_U},
    {23, SDL_SCANCODE_I},
    {24, SDL_SCANCODE_O},
    {25, SDL_SCANCODE_P},
    {26, SDL_SCANCODE_LEFTBRACKET},
    {27, SDL_SCANCODE_RIGHTBRACKET},
    {28, SDL_SCANCODE_RETURN},
    {29, SDL_SCANCODE_LCTRL},
    {30, SDL_SCANCODE_A},
    {31, SDL_SCANCODE_S},
    {32, SDL_SCANCODE_D},
    {33, SDL_SCANCODE_F},
    {34, SDL_SCANCODE_G},
    {35, SDL_SCANCODE_H},
    {36, SDL_SCANCODE_J},
    {37, SDL_SCANCODE_K},
    {38, SDL_SCANCODE_L},
    {39, SDL_SCANCODE_SEMICOLON},
    {40, SDL_SCANCODE_APOSTROPHE},
    {41, SDL_SCANCODE_GRAVE},
    {42, SDL_SCANCODE_LSHIFT},
    {43, SDL_SCANCODE_BACKSLASH},
    {44, SDL_SCANCODE_Z},
    {45, SDL_SCANCODE_X},
    {46, SDL_SCANCODE_C},
    {47, SDL_SCANCODE_V},
    {48, SDL_SCANCODE_B},
    {49, SDL_SCANCODE_N},
    {50, SDL_SCANCODE_M},
    {51, SDL_SCANCODE_COMMA},
    {52, SDL_SCANCODE_PERIOD},
    {53, SDL_SCANCODE_SLASH},
    {54, SDL_SCANCODE_RSHIFT},
    {55, SDL_SCANCODE_KP_MULTIPLY},
    {56, SDL_SCANCODE_LALT},
    {57, SDL_SCANCODE_SPACE},
    {58, SDL_SCANCODE_CAPSLOCK},
    {59, SDL_SCANCODE_F1},
    {60, SDL_SCANCODE_F2},
    {61, SDL_SCANCODE_F3},
    {62, SDL_SCANCODE_F4},
    {63, SDL_SCANCODE_F5},
    {64, SDL_SCANCODE_F6},
    {65, SDL_SCANCODE_F7},
    {66, SDL_SCANCODE_F8},
    {67, SDL_SCANCODE_F9},
    {68, SDL_SCANCODE_F10},
    {69, SDL_SCANCODE_NUMLOCKCLEAR},
    {70, SDL_SCANCODE_SCROLLLOCK},
    {71, SDL_SCANCODE_KP_7},
    {72, SDL_SCANCODE_KP_8},
    {73, SDL_SCANCODE_KP_9},
    {74, SDL_SCANCODE_KP_MINUS},
    {75, SDL_SCANCODE_KP_4},
    {76, SDL_SCANCODE_KP_5},
    {77, SDL_SCANCODE_KP_6},
    {78, SDL_SCANCODE_KP_PLUS},
    {79, SDL_SCANCODE_KP_1},
    {80, SDL_SCANCODE_KP_2},
    {81, SDL_SCANCODE_KP_3},
    {82, SDL_SCANCODE_KP_0},
    {83, SDL_SCANCODE_KP_PERIOD},
    {86, SDL_SCANCODE_NONUSBACKSLASH},
    {87, SDL_SCANCODE_F11},
    {88, SDL_SCANCODE_F12},
    {112, SDL_SCANCODE_INTERNATIONAL2},
    {115, SDL_SCANCODE_INTERNATIONAL1},
    {121, SDL_SCANCODE_INTERNATIONAL4},
    {123, SDL_SCANCODE_INTERNATIONAL5},
    {125, SDL_SCANCODE_INTERNATIONAL3},
    {156, SDL_SCANCODE_KP_ENTER},
    {157, SDL_SCANCODE_RCTRL},
    {181, SDL_SCANCODE_KP_DIVIDE},
    {183, SDL_SCANCODE_PRINTSCREEN},
    {184, SDL_SCANCODE_RALT},
    {197, SDL_SCANCODE_PAUSE},
    {199, SDL_SCANCODE_HOME},
    {200, SDL_SCANCODE_UP},
    {201, SDL_SCANCODE_PAGEUP},
    {203, SDL_SCANCODE_LEFT},
    {205, SDL_SCANCODE_RIGHT},
    {207, SDL_SCANCODE_END},
    {208, SDL_SCANCODE_DOWN},
    {209, SDL_SCANCODE_PAGEDOWN},
    {210, SDL_SCANCODE_INSERT},
    {211, SDL_SCANCODE_DELETE},
    {219, SDL_SCANCODE_LGUI},
    {220, SDL_SCANCODE_RGUI},
    {221, SDL_SCANCODE_APPLICATION},
};

// Where each PadControl is read on an SDL game controller: a button, or a
// direction of the left stick (axis and sign; SDL's stick axes grow to the
// right and downwards).
struct PadControlSource {
    SDL_GameControllerButton button;
    SDL_GameControllerAxis axis;
    int sign;  // 0 for a button
};
static const PadControlSource padControlSources[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_AXIS_INVALID, 0},
    {SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_LEFTX, -1},
    {SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_LEFTY, -1},
    {SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_LEFTX, 1},
    {SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_LEFTY, 1},
};
static_assert(sizeof padControlSources / sizeof padControlSources[0] == size_t(PadControl::Count),
              "one source per PadControl, in its order");

// A stick direction holds its key beyond this deflection (of 32767): about
// 30 %, so a worn stick resting off-centre holds nothing, and a push within
// about 17 degrees of an axis holds one key rather than a diagonal.
constexpr int StickDeadZone = 9830;

constexpr int KeyCodeCount = 256;
constexpr int MaxPads = 8;  // more pads than this are left unread

static struct InputState {
    unsigned char injectedKeys[KeyCodeCount];
    int keysInjected;
    PadBinding padBindings[MaxPadBindings];
    int padBindingCount;
    int padsStarted;
    SDL_GameController* pads[MaxPads];
    // Set by SDL's event watch when a controller comes or goes, which may
    // run on whichever thread detects it; the pads are opened and closed on
    // the game's thread at its next key query.
    std::atomic<int> padsChanged;
} CONTROLS;

static SDL_Scancode ScancodeOf(KeyCode key)
{
    for (const KeyMapping& mapping : keyMappings) {
        if (mapping.key == key) {
            return mapping.scancode;
        }
    }
    return SDL_SCANCODE_UNKNOWN;
}

static int WatchPadPlugging(void*, SDL_Event* event)
{
    if (event->type == SDL_CONTROLLERDEVICEADDED || event->type == SDL_CONTROLLERDEVICEREMOVED) {
        CONTROLS.padsChanged = 1;
    }
    return 1;
}

void KitPadsStart()
{
    // SDL drops pad changes while none of the program's windows has the
    // keyboard focus, which a headless window never has, and a button let go
    // meanwhile would stay down. The kit already stands the game still in
    // the background, so take every change.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        return;  // keys alone still work
    }
    CONTROLS.padsStarted = 1;
    CONTROLS.padsChanged = 1;  // controllers already plugged in send no event
    SDL_AddEventWatch(WatchPadPlugging, nullptr);
}

void KitPadsEnd()
{
    if (!CONTROLS.padsStarted) {
        return;
    }
    SDL_DelEventWatch(WatchPadPlugging, nullptr);
    for (SDL_GameController*& pad : CONTROLS.pads) {
        if (pad) {
            SDL_GameControllerClose(pad);
        }
        pad = nullptr;
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    CONTROLS.padsStarted = 0;
}

static bool PadIsOpen(SDL_JoystickID id)
{
    for (SDL_GameController* pad : CONTROLS.pads) {
        if (pad && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == id) {
            return true;
        }
    }
    return false;
}

// Closes the pads that were unplugged and opens the ones that are new.
static void UpdatePads()
{
    if (!CONTROLS.padsStarted || !CONTROLS.padsChanged.exchange(0)) {
        return;
    }
    for (SDL_GameController*& pad : CONTROLS.pads) {
        if (pad && !SDL_GameControllerGetAttached(pad)) {
            SDL_GameControllerClose(pad);
            pad = nullptr;
        }
    }
    int deviceCount = SDL_NumJoysticks();
    for (int device = 0; device < deviceCount; ++device) {
        if (!SDL_IsGameController(device) || PadIsOpen(SDL_JoystickGetDeviceInstanceID(device))) {
            continue;
        }
        if (!KitPlatform().padUsable(device)) {
            continue;
        }
        SDL_GameController** freeSlot = nullptr;
        for (SDL_GameController*& pad : CONTROLS.pads) {
            if (!pad) {
                freeSlot = &pad;
                break;
            }
        }
        if (!freeSlot) {
            return;
        }
        *freeSlot = SDL_GameControllerOpen(device);
    }
}

static bool ControlHeld(SDL_GameController* pad, PadControl control)
{
    const PadControlSource& source = padControlSources[int(control)];
    if (source.sign == 0) {
        return SDL_GameControllerGetButton(pad, source.button) != 0;
    }
    return source.sign * SDL_GameControllerGetAxis(pad, source.axis) > StickDeadZone;
}

static bool PadHolds(SDL_GameController* pad, KeyCode key)
{
    for (int i = 0; i < CONTROLS.padBindingCount; ++i) {
        const PadBinding& binding = CONTROLS.padBindings[i];
        if (binding.key == key && ControlHeld(pad, binding.control)) {
            return true;
        }
    }
    return false;
}

int KitSetPadBindings(const PadBinding* bindings, int count)
{
    if (count < 0 || count > MaxPadBindings) {
        return KitFail("%d pad bindings (0 to %d)", count, MaxPadBindings);
    }
    if (count > 0 && !bindings) {
        return KitFail("no pad bindings given");
    }
    for (int i = 0; i < count; ++i) {
        const int control = int(bindings[i].control);
        if (control < 0 || control >= int(PadControl::Count)) {
            return KitFail("no pad control %d", control);
        }
        if (bindings[i].key < 0 || bindings[i].key >= KeyCodeCount) {
            return KitFail("no key %d", bindings[i].key);
        }
    }
    if (count > 0) {
        memcpy(CONTROLS.padBindings, bindings, sizeof(PadBinding) * size_t(count));
    }
    CONTROLS.padBindingCount = count;
    return 0;
}

static bool KeyboardHolds(KeyCode key)
{
    if (CONTROLS.keysInjected) {
        return CONTROLS.injectedKeys[key] != 0;
    }
    SDL_Scancode scancode = ScancodeOf(key);
    return scancode != SDL_SCANCODE_UNKNOWN && SDL_GetKeyboardState(nullptr)[scancode];
}

int IsKeyDown(KeyCode key)
{
    if (key < 0 || key >= KeyCodeCount) {
        return 0;
    }
    if (!KitVideo().window) {
        return CONTROLS.keysInjected && CONTROLS.injectedKeys[key] ? 1 : 0;
    }
    if (KeyboardHolds(key)) {
        return 1;
    }
    UpdatePads();
    for (SDL_GameController* pad : CONTROLS.pads) {
        if (pad && PadHolds(pad, key)) {
            return 1;
        }
    }
    return 0;
}

// The flags are copied: the caller's array may go away.
void KitInjectKeyState(const unsigned char* down)
{
    CONTROLS.keysInjected = down != nullptr;
    if (down) {
        memcpy(CONTROLS.injectedKeys, down, KeyCodeCount);
    } else {
        memset(CONTROLS.injectedKeys, 0, KeyCodeCount);
    }
}
