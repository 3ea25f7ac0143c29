// The SDL backend: a window on the user's display, the renderer that suits
// it, presents paced to 60 frames a second, the sound device, every game
// controller, and the kit's own message box.
#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/backend.h"
#include "kit/backend_parts.h"
#include "kit/base.h"
#include "kit/kit.h"

static struct {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* backBuffer;  // the one being presented
} SDLB;

// ---- The window ----

// Full screen covers the display whether or not a window manager acts on the
// request: the window first becomes borderless at the display's bounds, which
// is all it takes without one, then asks for full screen, which a window
// manager carries out. A display smaller than the screen refuses.
static int FullScreenBounds(int display, SDL_Rect* bounds)
{
    if (display < 0 || SDL_GetDisplayBounds(display, bounds) != 0) {
        return -1;
    }
    return bounds->w >= ScreenWidth && bounds->h >= ScreenHeight ? 0 : -1;
}

static int EnterFullScreen(SDL_Window* window)
{
    SDL_Rect bounds;
    if (FullScreenBounds(SDL_GetWindowDisplayIndex(window), &bounds) != 0) {
        return -1;
    }
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_SetWindowSize(window, bounds.w, bounds.h);
    SDL_SetWindowPosition(window, bounds.x, bounds.y);
    return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0 ? 0 : -1;
}

static int LeaveFullScreen(SDL_Window* window)
{
    if (SDL_SetWindowFullscreen(window, 0) != 0) {
        return -1;
    }
    SDL_SetWindowBordered(window, SDL_TRUE);
    SDL_SetWindowSize(window, ScreenWidth, ScreenHeight);
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    return 0;
}

// OpenGL carried out by the processor (Mesa's llvmpipe, softpipe or swrast,
// on machines without a GPU driver and on virtual displays) spends about
// 1.8 ms of CPU on every full-screen copy, several milliseconds a frame,
// while SDL's software renderer draws the same frame in well under one and
// is the renderer the headless picture comes from. A context of its own
// asks the driver's name; it costs a few milliseconds, the renderer it
// spares about fifty.
static bool OpenGlDrawsInSoftware(SDL_Window* window)
{
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        return false;
    }
    constexpr unsigned GlRenderer = 0x1F01;
    using GetString = const unsigned char* (*)(unsigned);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString ? getString(GlRenderer) : nullptr;
    bool software = false;
    if (name) {
        const char* text = reinterpret_cast<const char*>(name);
        for (const char* rasterizer : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
            software = software || strstr(text, rasterizer) != nullptr;
        }
    }
    SDL_GL_DeleteContext(context);
    return software;
}

// A renderer named in SDL_RENDER_DRIVER is the user's choice, taken as it is.
static bool RendererNamedByUser()
{
    const char* named = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    return named && *named;
}

static void CloseWindow()
{
    KitCloseSdlWindow(SDLB.window, SDLB.renderer);
    SDLB.window = nullptr;
    SDLB.renderer = nullptr;
}

static SDL_Renderer* CreateRenderer(bool userRenderer)
{
    SDL_Renderer* renderer = nullptr;
    const bool openGl = (SDL_GetWindowFlags(SDLB.window) & SDL_WINDOW_OPENGL) != 0;
    if (userRenderer || (openGl && !OpenGlDrawsInSoftware(SDLB.window))) {
        renderer = SDL_CreateRenderer(SDLB.window, -1,
                                      SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC |
                                          SDL_RENDERER_TARGETTEXTURE);
    }
    if (!renderer) {
        renderer = KitCreateRenderer(SDLB.window, SDL_RENDERER_TARGETTEXTURE, "Window");
    }
    return renderer;
}

static void StartPacing();

static int OpenWindow(const KitWindowSettings* settings, SDL_Window** window, SDL_Renderer** renderer)
{
    // The environment's choice of drivers holds here (a headless run of the
    // same process may have overridden it).
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (KitStartVideo(0) != 0) {
        const int failed = KitFail("no display to show a window on: %s", SDL_GetError());
        SDL_Quit();
        return failed;
    }

    // Shown only once its renderer exists: an OpenGL renderer would otherwise
    // replace the window that was already on screen.
    const Uint32 shown = SDL_WINDOW_HIDDEN;
    // Made for OpenGL at once when OpenGL may draw it, so that probing the
    // driver and creating the renderer use the same window.
    const bool userRenderer = RendererNamedByUser();
    const Uint32 graphics = userRenderer ? 0 : SDL_WINDOW_OPENGL;
    SDL_Rect bounds;
    if (!settings->windowed && FullScreenBounds(0, &bounds) == 0) {
        // Made where full screen puts it: a window manager would move it
        // there, but without one SDL does not.
        SDLB.window = SDL_CreateWindow(settings->title, bounds.x, bounds.y, bounds.w, bounds.h,
                                       shown | graphics | SDL_WINDOW_BORDERLESS);
        // Without a usable full-screen display the kit starts windowed.
        if (SDLB.window && EnterFullScreen(SDLB.window) != 0) {
            LeaveFullScreen(SDLB.window);
        }
    }
    if (!SDLB.window) {
        SDLB.window = SDL_CreateWindow(settings->title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ScreenWidth,
                                       ScreenHeight, shown | graphics);
    }
    // A display without OpenGL refuses such a window; the software renderer
    // needs none.
    if (!SDLB.window && graphics) {
        SDLB.window = SDL_CreateWindow(settings->title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ScreenWidth,
                                       ScreenHeight, shown);
    }
    if (!SDLB.window) {
        const int failed = KitFail("cannot make the window: %s", SDL_GetError());
        CloseWindow();
        return failed;
    }
    KitSetProgramIcon(SDLB.window, settings->iconId);
    SDLB.renderer = CreateRenderer(userRenderer);
    if (!SDLB.renderer) {
        const int failed = KitFail("no renderer for the window: %s", SDL_GetError());
        CloseWindow();
        return failed;
    }
    // Made now: a renderer of another kind may have made the window anew.
    KitWatchWindowLoss(SDLB.window);
    SDL_ShowWindow(SDLB.window);
    StartPacing();
    *window = SDLB.window;
    *renderer = SDLB.renderer;
    return 0;
}

static void ShowTitle(const char* title)
{
    SDL_SetWindowTitle(SDLB.window, title);
}

static int SetWindowed(int windowed)
{
    if (windowed) {
        return LeaveFullScreen(SDLB.window) == 0 ? 0 : KitFail("cannot leave full screen: %s", SDL_GetError());
    }
    SDL_Rect bounds;
    if (FullScreenBounds(SDL_GetWindowDisplayIndex(SDLB.window), &bounds) != 0) {
        return KitFail("no full screen: the window's display is unknown or smaller than %dx%d", ScreenWidth,
                       ScreenHeight);
    }
    return EnterFullScreen(SDLB.window) == 0 ? 0 : KitFail("cannot go full screen: %s", SDL_GetError());
}

// Shown, and the window manager asked to activate it (SDL_RaiseWindow sends
// _NET_ACTIVE_WINDOW). The keyboard is not taken behind the window manager's
// back: a game paused in the background goes on only once its window really
// has the focus.
static void RaiseWindow(int withKeyboard)
{
    if (SDL_GetWindowFlags(SDLB.window) & SDL_WINDOW_MINIMIZED) {
        SDL_RestoreWindow(SDLB.window);
    }
    SDL_RaiseWindow(SDLB.window);
    if (withKeyboard) {
        SDL_SetWindowInputFocus(SDLB.window);
    }
}

// ---- Presenting ----

// Where the 640x480 picture goes in an output of the given size: whole
// multiples when at least twice the size fits, otherwise as large as fits;
// the aspect kept, centred between black bars.
static SDL_Rect PictureRect(int outputWidth, int outputHeight)
{
    int scale = std::min(outputWidth / ScreenWidth, outputHeight / ScreenHeight);
    SDL_Rect picture;
    if (scale >= 2) {
        picture.w = ScreenWidth * scale;
        picture.h = ScreenHeight * scale;
    } else if (int64_t(outputWidth) * ScreenHeight <= int64_t(outputHeight) * ScreenWidth) {
        picture.w = outputWidth;
        picture.h = int(int64_t(outputWidth) * ScreenHeight / ScreenWidth);
    } else {
        picture.w = int(int64_t(outputHeight) * ScreenWidth / ScreenHeight);
        picture.h = outputHeight;
    }
    picture.x = (outputWidth - picture.w) / 2;
    picture.y = (outputHeight - picture.h) / 2;
    return picture;
}

// The output's size is asked at every present: it follows the window through
// every change, whether or not an event reported it.
static int ShowBackBuffer()
{
    SDL_Renderer* renderer = SDLB.renderer;
    SDL_SetRenderTarget(renderer, nullptr);
    int outputWidth = ScreenWidth, outputHeight = ScreenHeight;
    SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight);
    SDL_Rect picture = PictureRect(outputWidth, outputHeight);
    // Only the bars around the picture are cleared: the copy covers the rest,
    // and clearing a full screen costs as much again.
    const SDL_Rect bars[] = {{0, 0, outputWidth, picture.y},
                             {0, picture.y + picture.h, outputWidth, outputHeight - picture.y - picture.h},
                             {0, picture.y, picture.x, picture.h},
                             {picture.x + picture.w, picture.y, outputWidth - picture.x - picture.w, picture.h}};
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    for (const SDL_Rect& bar : bars) {
        if (bar.w > 0 && bar.h > 0) {
            SDL_RenderFillRect(renderer, &bar);
        }
    }
    int result = SDL_RenderCopy(renderer, SDLB.backBuffer, nullptr, &picture) == 0
                     ? 0
                     : KitFail("cannot show the back buffer: %s", SDL_GetError());
    SDL_RenderPresent(renderer);
    SDL_SetRenderTarget(renderer, SDLB.backBuffer);
    return result;
}

static int SetRendererRetraceWait(int waiting)
{
    return SDL_RenderSetVSync(SDLB.renderer, waiting) == 0 ? 0 : -1;
}

// The software renderer claims no retrace wait, and others may claim one they
// cannot keep; the pacing measures which.
static int RendererWaitsForRetrace()
{
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(SDLB.renderer, &info) != 0) {
        return 0;
    }
    return (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0 && strcmp(info.name, "software") != 0;
}

static const KitPresentPlatform SystemPresent = {KitClockNow, KitWaitUntil, KitWaitByClock, ShowBackBuffer,
                                                 SetRendererRetraceWait};

static void StartPacing()
{
    KitPacingStart(&SystemPresent, RendererWaitsForRetrace());
}

static int Present(SDL_Texture* backBuffer)
{
    SDLB.backBuffer = backBuffer;
    return KitPacedPresent();
}

// ---- Events ----

// A window another client destroyed counts as closed.
static int PumpEvents(KitWindowEvent* events, int room)
{
    int count = 0;
    SDL_Event event;
    while (count < room && SDL_PollEvent(&event)) {
        count += KitWindowEventOf(event, 1, &events[count]);
    }
    if (count < room && KitWindowLost()) {
        events[count++] = KitWindowEvent::Closed;
    }
    return count;
}

static int WaitEvents(int milliseconds, KitWindowEvent* events, int room)
{
    int count = 0;
    SDL_Event event;
    if (room > 0 && KitWaitEvent(&event, milliseconds)) {
        count += KitWindowEventOf(event, 1, &events[count]);
    }
    if (count < room && KitWindowLost()) {
        events[count++] = KitWindowEvent::Closed;
    }
    return count;
}

// ---- Sound device ----

// The reason SDL gave, on one line of printable characters.
static void CopyError(char* out, size_t size)
{
    snprintf(out, size, "%s", SDL_GetError());
    for (char* c = out; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) {
            *c = ' ';
        }
    }
}

static int OpenAudio()
{
    if (KitOpenMixer() == 0) {
        return 0;
    }
    // A machine without a sound card still plays the game, silently:
    // SDL's dummy driver takes the sounds and plays them to nobody.
    char reason[256];
    CopyError(reason, sizeof reason);
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    int opened = KitOpenMixer();
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    if (opened != 0) {
        return KitFail("no sound device (%s), and no silent one either: %s", reason, SDL_GetError());
    }
    KitNotice("No sound device could be opened (%s); %s runs without sound.", reason, KitProgramCalled());
    return 0;
}

static int EveryPad(int)
{
    return 1;
}

static const KitBackend SdlBackend = {
    "sdl",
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
    EveryPad,
    KitShowMessageBox,
};

const KitBackend* KitSdlBackend()
{
    return &SdlBackend;
}
