// SDL underneath every backend (backend_sdl.cpp, backend_null.cpp,
// backend_web.cpp) and the kit's own message box: starting and ending SDL's
// video, waiting for an event, the window events the kit is told of, the
// program's icon and the mixer on SDL's audio.
#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdlib>
#include <cstring>

#include "kit/backend.h"
#include "kit/backend_parts.h"
#include "kit/base.h"

extern const unsigned char kitIconPng[];
extern const size_t kitIconPngSize;

constexpr int ProgramIconId = 101;

void KitSetProgramIcon(SDL_Window* window, int iconId)
{
    if (iconId != ProgramIconId) {
        return;
    }
    int width = 0, height = 0;
    uint8_t* pixels = KitDecodePngMemory(kitIconPng, kitIconPngSize, &width, &height);
    if (!pixels) {
        return;
    }
    SDL_Surface* icon =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon) {
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
#if KIT_X11
        KitAddLargerWindowIcons(window);
#endif
    }
    free(pixels);
}

static bool WindowlessDriver()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return !driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0;
}

// An X server refuses a connection now and then (its listen queue was full);
// SDL then falls back to a driver without a visible window. Try again
// briefly rather than run unseen, and give up if there is still no display.
int KitStartVideo(int anyDriver)
{
    // A Wayland compositor finds the program's desktop entry, and with it its
    // name and icon, by the window's app id. A value the user set stands.
    if (KitAppId()[0] != '\0') {
        SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", KitAppId(), 0);
    }
    KitWatchWindowLoss(nullptr);
    constexpr int Attempts = 5;
    for (int attempt = 1;; ++attempt) {
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) {
            // Software-drawn windows (message boxes, and the game's window
            // where OpenGL is drawn by the processor) send their pixels to an
            // X server through shared memory. Left to decide, SDL would first
            // open a hidden OpenGL test window for every window surface: Mesa
            // loaded and a window made and destroyed under the user's eyes,
            // for a box. Other displays (Wayland) have no window surfaces but
            // those a renderer makes, and keep SDL's choice.
            const char* driver = SDL_GetCurrentVideoDriver();
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, driver && strcmp(driver, "x11") == 0 ? "0" : nullptr);
            if (anyDriver || !WindowlessDriver()) {
                return 0;
            }
            SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        }
        if (attempt == Attempts) {
            return -1;
        }
        SDL_Delay(20 * attempt);
    }
}

// SDL_WaitEventTimeout is not used: on X11, an event queued while it waits
// sends a wake-up message to a window through a second connection, and when
// that window is gone by the time the server reads it (a message box just
// closed) the error waits on that connection until SDL closes it, where
// Xlib's default handler ends the program with exit status 1.
int KitWaitEvent(SDL_Event* event, int milliseconds)
{
    const Uint32 start = SDL_GetTicks();
    for (;;) {
        if (SDL_PollEvent(event)) {
            return 1;
        }
        if (SDL_GetTicks() - start >= Uint32(milliseconds)) {
            return 0;
        }
        SDL_Delay(1);
    }
}

void KitCloseSdlWindow(SDL_Window* window, SDL_Renderer* renderer)
{
    if (renderer) {
        SDL_DestroyRenderer(renderer);
    }
    if (window) {
        SDL_DestroyWindow(window);
    }
    SDL_Quit();
}

int KitWindowEventOf(const SDL_Event& event, int withFocus, KitWindowEvent* out)
{
    if (event.type == SDL_QUIT) {
        *out = KitWindowEvent::Closed;
        return 1;
    }
    if (event.type != SDL_WINDOWEVENT) {
        return 0;
    }
    switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
        *out = KitWindowEvent::Closed;
        return 1;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        *out = KitWindowEvent::FocusGained;
        return withFocus;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        *out = KitWindowEvent::FocusLost;
        return withFocus;
    default:
        return 0;
    }
}

int KitOpenMixer()
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return -1;
    }
    Mix_Init(MIX_INIT_MP3);
    // The sample format may not change from this; the kit's gain effect relies on it.
    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return -1;
    }
    return 0;
}

void KitCloseMixer()
{
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
