// MessageBoxA on top of SDL's message box, usable before InitKit and after.
#include <SDL.h>

#include "kit/kit.h"
#include "kit/kit_internal.h"

static int (*messageBoxAnswer)(const char* text, const char* caption, unsigned type) = nullptr;

void KitSetMessageBoxAnswer(int (*answer)(const char* text, const char* caption, unsigned type))
{
    messageBoxAnswer = answer;
}

constexpr unsigned ButtonMask = 0xF;
constexpr unsigned IconMask = 0xF0;
constexpr unsigned MB_ICONWARNING = 0x30;

// Returns IDYES / IDNO for MB_YESNO and IDOK otherwise; 0 when no box could
// be shown, as the system call does. Return picks the first button, Escape
// (or closing the box) picks No.
int MessageBoxA(void*, const char* text, const char* caption, unsigned type)
{
    if (messageBoxAnswer) return messageBoxAnswer(text, caption, type);

    bool yesNo = (type & ButtonMask) == MB_YESNO;
    SDL_MessageBoxButtonData yesNoButtons[2] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDYES, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDNO, "No"},
    };
    SDL_MessageBoxButtonData okButton[1] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDOK, "OK"},
    };
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    if ((type & IconMask) == MB_ICONERROR) flags = SDL_MESSAGEBOX_ERROR;
    if ((type & IconMask) == MB_ICONWARNING) flags = SDL_MESSAGEBOX_WARNING;
    SDL_MessageBoxData box = {};
    box.flags = flags | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    // Owned by the kit's window when there is one, so that a window manager
    // keeps the box above a full-screen game.
    box.window = kitWindow;
    box.title = caption ? caption : "";
    box.message = text ? text : "";
    box.numbuttons = yesNo ? 2 : 1;
    box.buttons = yesNo ? yesNoButtons : okButton;

    // A display that refused the connection once may take it a moment later.
    constexpr int Attempts = 3;
    int chosen = -1;
    int shown = -1;
    for (int attempt = 1; attempt <= Attempts && shown != 0; ++attempt) {
        if (attempt > 1) SDL_Delay(20);
        shown = SDL_ShowMessageBox(&box, &chosen);
    }
    if (shown != 0) return 0;
    if (chosen < 0) return yesNo ? IDNO : IDOK;
    return chosen;
}
