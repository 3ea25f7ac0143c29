// The null backend, for headless runs: a hidden window on SDL's dummy video
// driver with the software renderer, a silent audio driver, no pacing and no
// message boxes. The picture is the one a window shows; nothing is shown,
// nothing waits for the display, and nothing outside the process (a real pad,
// the user's audio settings) changes a run.
#include <SDL.h>

#include "kit/backend.h"
#include "kit/backend_parts.h"
#include "kit/base.h"
#include "kit/kit.h"

// SDL's dummy sound device mixes on a thread of its own; WebAssembly without
// threads (torvalen-sim under nodejs) has none, and the build names the
// page's device instead, on an audio context that asks for no sound.
#ifndef KIT_SILENT_AUDIO_DRIVER
#define KIT_SILENT_AUDIO_DRIVER "dummy"
#endif

static struct {
    SDL_Window* window;
    SDL_Renderer* renderer;
} NULLB;

static void CloseWindow()
{
    KitCloseSdlWindow(NULLB.window, NULLB.renderer);
    NULLB.window = nullptr;
    NULLB.renderer = nullptr;
}

static int OpenWindow(const KitWindowSettings* settings, SDL_Window** window, SDL_Renderer** renderer)
{
    // Over anything the environment asks for: headless means no devices.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, KIT_SILENT_AUDIO_DRIVER, SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (KitStartVideo(1) != 0) {
        const int failed = KitFail("cannot start SDL's dummy video driver: %s", SDL_GetError());
        SDL_Quit();
        return failed;
    }
    NULLB.window = SDL_CreateWindow(settings->title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ScreenWidth,
                                    ScreenHeight, SDL_WINDOW_HIDDEN);
    if (!NULLB.window) {
        const int failed = KitFail("cannot make the hidden window: %s", SDL_GetError());
        CloseWindow();
        return failed;
    }
    KitSetProgramIcon(NULLB.window, settings->iconId);
    NULLB.renderer = KitCreateRenderer(NULLB.window, SDL_RENDERER_TARGETTEXTURE, "Window");
    if (!NULLB.renderer) {
        const int failed = KitFail("no renderer for the hidden window: %s", SDL_GetError());
        CloseWindow();
        return failed;
    }
    KitWatchWindowLoss(NULLB.window);
    *window = NULLB.window;
    *renderer = NULLB.renderer;
    return 0;
}

static void ShowTitle(const char* title)
{
    SDL_SetWindowTitle(NULLB.window, title);
}

static int SetWindowed(int)
{
    return 0;
}

static void RaiseWindow(int)
{
}

// Nobody sees the picture; the back buffer keeps it for KitReadBackBuffer.
// The renderer still carries out the frame's drawing now, or its queue would
// grow with every frame.
static int Present(SDL_Texture*)
{
    return SDL_RenderFlush(NULLB.renderer) == 0 ? 0 : KitFail("cannot draw the frame: %s", SDL_GetError());
}

// A hidden window never has the keyboard, so only a close request counts.
static int PumpEvents(KitWindowEvent* events, int room)
{
    int count = 0;
    SDL_Event event;
    while (count < room && SDL_PollEvent(&event)) {
        count += KitWindowEventOf(event, 0, &events[count]);
    }
    return count;
}

static int WaitEvents(int, KitWindowEvent*, int)
{
    return 0;
}

static int OpenAudio()
{
    SDL_SetHint(SDL_HINT_AUDIODRIVER, KIT_SILENT_AUDIO_DRIVER);
    return KitOpenMixer() == 0 ? 0 : KitFail("cannot open SDL's silent sound device: %s", SDL_GetError());
}

// Runs stay reproducible: only the program's own virtual pads count.
static int VirtualPad(int device)
{
    return SDL_JoystickIsVirtual(device) ? 1 : 0;
}

static int NoMessageBox(const char*, const char* caption, unsigned, SDL_Window*)
{
    KitFail("no message box is shown headless (%s)", caption ? caption : "no caption");
    return 0;
}

static const KitBackend NullBackend = {
    "null",
    KitInstanceClaim,
    OpenWindow,
    CloseWindow,
    ShowTitle,
    SetWindowed,
    RaiseWindow,
    Present,
    PumpEvents,
    WaitEvents,
    OpenAudio,
    KitCloseMixer,
    VirtualPad,
    NoMessageBox,
};

const KitBackend* KitNullBackend()
{
    return &NullBackend;
}
