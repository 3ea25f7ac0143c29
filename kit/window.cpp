// The window and the frame: start-up settings, InitKit / EndKit, the renderer
// choice, the message pump, the back buffer and presenting it (paced by
// pacing.cpp).
#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kit/kit.h"
#include "kit/kit_internal.h"

extern const unsigned char kitIconPng[];
extern const size_t kitIconPngSize;

constexpr int ProgramIconId = 101;
// The name of the program's desktop entry (org.torvalen.Torvalen.desktop).
constexpr char ProgramDesktopId[] = "org.torvalen.Torvalen";

int kitHeadless = 0;
int kitAudioEnabled = 1;
SDL_Window* kitWindow = nullptr;
SDL_Renderer* kitRenderer = nullptr;
SDL_Texture* kitBackBuffer = nullptr;

static char windowTitle[256] = "Torvalen";
static int windowIconId = 0;
static int windowed = 0;

static int windowClosed = 0;
// A window counts as active until it has lost the focus after having had it,
// so a window that never gets the focus cannot stall the program.
static int focusSeen = 0;
static int windowActive = 1;

int SetWindowTitle(const char* title)
{
    if (!title) {
        return -1;
    }
    snprintf(windowTitle, sizeof windowTitle, "%s", title);
    if (kitWindow) {
        SDL_SetWindowTitle(kitWindow, windowTitle);
    }
    return 0;
}

int SetWindowIconId(int iconId)
{
    windowIconId = iconId;
    return 0;
}

void KitSetHeadless(int on)
{
    kitHeadless = on != 0;
}

void KitSetAudioEnabled(int on)
{
    kitAudioEnabled = on != 0;
}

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

int ChangeWindowMode(int windowedMode)
{
    windowed = windowedMode != 0;
    if (!kitWindow || kitHeadless) {
        return 0;
    }
    return windowed ? LeaveFullScreen(kitWindow) : EnterFullScreen(kitWindow);
}

// Another copy asked for the window: shown, and the window manager asked to
// activate it (SDL_RaiseWindow sends _NET_ACTIVE_WINDOW). The keyboard is
// not taken behind the window manager's back: a game paused in the
// background goes on only once its window really has the focus.
static void AnswerRaiseRequests()
{
    if (KitInstanceTakeRaiseRequests() == 0 || kitHeadless) {
        return;
    }
    if (SDL_GetWindowFlags(kitWindow) & SDL_WINDOW_MINIMIZED) {
        SDL_RestoreWindow(kitWindow);
    }
    SDL_RaiseWindow(kitWindow);
}

static void SetProgramIcon()
{
    if (windowIconId != ProgramIconId) {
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
        SDL_SetWindowIcon(kitWindow, icon);
        SDL_FreeSurface(icon);
#if KIT_X11
        KitAddLargerWindowIcons(kitWindow);
#endif
    }
    free(pixels);
}

static void ReleaseVideo()
{
    if (kitBackBuffer) {
        SDL_DestroyTexture(kitBackBuffer);
    }
    if (kitRenderer) {
        SDL_DestroyRenderer(kitRenderer);
    }
    if (kitWindow) {
        SDL_DestroyWindow(kitWindow);
    }
    kitBackBuffer = nullptr;
    kitRenderer = nullptr;
    kitWindow = nullptr;
    SDL_Quit();
    KitInstanceRelease();
}

static bool WindowlessDriver()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return !driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0;
}

// An X server refuses a connection now and then (its listen queue was full);
// SDL then falls back to a driver without a visible window. Try again
// briefly rather than run unseen, and give up if there is still no display.
int KitStartVideo()
{
    // A Wayland compositor finds the program's desktop entry, and with it its
    // name and icon, by the window's app id. A value the user set stands.
    SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", ProgramDesktopId, 0);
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
            if (kitHeadless || !WindowlessDriver()) {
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

static int CreateWindowAndRenderer()
{
    if (kitHeadless) {
        // Over anything the environment asks for: headless means no devices.
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    } else {
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (KitStartVideo() != 0) {
        return -1;
    }

    // Shown only once its renderer exists: an OpenGL renderer would otherwise
    // replace the window that was already on screen.
    const Uint32 shown = SDL_WINDOW_HIDDEN;
    // Made for OpenGL at once when OpenGL may draw it, so that probing the
    // driver and creating the renderer use the same window.
    const bool userRenderer = RendererNamedByUser();
    const Uint32 graphics = kitHeadless || userRenderer ? 0 : SDL_WINDOW_OPENGL;
    SDL_Rect bounds;
    if (!windowed && !kitHeadless && FullScreenBounds(0, &bounds) == 0) {
        // Made where full screen puts it: a window manager would move it
        // there, but without one SDL does not.
        kitWindow = SDL_CreateWindow(windowTitle, bounds.x, bounds.y, bounds.w, bounds.h,
                                     shown | graphics | SDL_WINDOW_BORDERLESS);
        // Without a usable full-screen display the kit starts windowed.
        if (kitWindow && EnterFullScreen(kitWindow) != 0) {
            LeaveFullScreen(kitWindow);
        }
    }
    if (!kitWindow) {
        kitWindow = SDL_CreateWindow(windowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ScreenWidth,
                                     ScreenHeight, shown | graphics);
    }
    // A display without OpenGL refuses such a window; the software renderer
    // needs none.
    if (!kitWindow && graphics) {
        kitWindow = SDL_CreateWindow(windowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ScreenWidth,
                                     ScreenHeight, shown);
    }
    if (!kitWindow) {
        return -1;
    }
    SetProgramIcon();

    const bool openGl = (SDL_GetWindowFlags(kitWindow) & SDL_WINDOW_OPENGL) != 0;
    if (!kitHeadless && (userRenderer || (openGl && !OpenGlDrawsInSoftware(kitWindow)))) {
        kitRenderer = SDL_CreateRenderer(kitWindow, -1,
                                         SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC |
                                             SDL_RENDERER_TARGETTEXTURE);
    }
    if (!kitRenderer) {
        kitRenderer = KitCreateRenderer(kitWindow, SDL_RENDERER_TARGETTEXTURE, "Window");
    }
    if (!kitRenderer) {
        return -1;
    }
    // Made now: a renderer of another kind may have made the window anew.
    KitWatchWindowLoss(kitWindow);
    if (!kitHeadless) {
        SDL_ShowWindow(kitWindow);
    }

    kitBackBuffer = SDL_CreateTexture(kitRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, ScreenWidth,
                                      ScreenHeight);
    if (!kitBackBuffer) {
        return -1;
    }
    SDL_SetTextureScaleMode(kitBackBuffer, SDL_ScaleModeNearest);
    SDL_SetTextureBlendMode(kitBackBuffer, SDL_BLENDMODE_NONE);
    if (SDL_SetRenderTarget(kitRenderer, kitBackBuffer) != 0) {
        return -1;
    }
    SDL_SetRenderDrawColor(kitRenderer, 0, 0, 0, 255);
    SDL_RenderClear(kitRenderer);
    return 0;
}

// ---- Presenting through SDL ----

static uint64_t SystemNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000 + uint64_t(now.tv_nsec);
}

static void SystemSleepUntil(uint64_t time)
{
    timespec until = {time_t(time / 1000000000), long(time % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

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
    SDL_SetRenderTarget(kitRenderer, nullptr);
    int outputWidth = ScreenWidth, outputHeight = ScreenHeight;
    SDL_GetRendererOutputSize(kitRenderer, &outputWidth, &outputHeight);
    SDL_Rect picture = PictureRect(outputWidth, outputHeight);
    // Only the bars around the picture are cleared: the copy covers the rest,
    // and clearing a full screen costs as much again.
    const SDL_Rect bars[] = {{0, 0, outputWidth, picture.y},
                             {0, picture.y + picture.h, outputWidth, outputHeight - picture.y - picture.h},
                             {0, picture.y, picture.x, picture.h},
                             {picture.x + picture.w, picture.y, outputWidth - picture.x - picture.w, picture.h}};
    SDL_SetRenderDrawColor(kitRenderer, 0, 0, 0, 255);
    SDL_SetRenderDrawBlendMode(kitRenderer, SDL_BLENDMODE_NONE);
    for (const SDL_Rect& bar : bars) {
        if (bar.w > 0 && bar.h > 0) {
            SDL_RenderFillRect(kitRenderer, &bar);
        }
    }
    int result = SDL_RenderCopy(kitRenderer, kitBackBuffer, nullptr, &picture) == 0 ? 0 : -1;
    SDL_RenderPresent(kitRenderer);
    SDL_SetRenderTarget(kitRenderer, kitBackBuffer);
    return result;
}

static int SetRendererRetraceWait(int waiting)
{
    return SDL_RenderSetVSync(kitRenderer, waiting) == 0 ? 0 : -1;
}

// The software renderer claims no retrace wait, and others may claim one they
// cannot keep; the pacing measures which.
static int RendererWaitsForRetrace()
{
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(kitRenderer, &info) != 0) {
        return 0;
    }
    return (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0 && strcmp(info.name, "software") != 0;
}

static const KitPresentPlatform SystemPresent = {SystemNow, SystemSleepUntil, ShowBackBuffer, SetRendererRetraceWait};

int InitKit()
{
    if (kitWindow) {
        return -1;
    }
    KitMemoryStart();
    if (KitInstanceClaim(windowTitle) != 0) {
        return -1;
    }
    if (CreateWindowAndRenderer() != 0 || KitFileLayerStart() != 0) {
        ReleaseVideo();
        return -1;
    }
    KitSoundStart();  // the game runs on without sound
    KitPadsStart();

    windowClosed = 0;
    focusSeen = 0;
    windowActive = 1;
    KitPacingStart(&SystemPresent, RendererWaitsForRetrace());
    if (!kitHeadless) {
        SDL_RaiseWindow(kitWindow);
        SDL_SetWindowInputFocus(kitWindow);
    }
    auto now = std::chrono::system_clock::now().time_since_epoch();
    SeedRandom(uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    return 0;
}

int EndKit()
{
    if (!kitWindow) {
        return -1;
    }
    KitFileLayerEnd();
    KitSoundEnd();
    KitPadsEnd();
    KitImagesEnd();
    KitTextEnd();
    KitFilesEnd();
    ReleaseVideo();
    return 0;
}

int SetDrawTarget(int target)
{
    if (target != DrawTargetBackBuffer || !kitRenderer) {
        return -1;
    }
    return SDL_SetRenderTarget(kitRenderer, kitBackBuffer) == 0 ? 0 : -1;
}

static void HandleEvent(const SDL_Event& event)
{
    if (event.type == SDL_QUIT) {
        windowClosed = 1;
    } else if (event.type == SDL_WINDOWEVENT) {
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            windowClosed = 1;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            focusSeen = 1;
            windowActive = 1;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (focusSeen) {
                windowActive = 0;
            }
            break;
        default:
            break;
        }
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

int ProcessMessages()
{
    if (!kitWindow || windowClosed) {
        return -1;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        HandleEvent(event);
    }
    AnswerRaiseRequests();
    // In the background the program stands still until it is active again.
    while (!windowClosed && !windowActive && !kitHeadless && !KitWindowLost()) {
        if (KitWaitEvent(&event, 1)) {
            HandleEvent(event);
        }
        AnswerRaiseRequests();
    }
    if (KitWindowLost()) {
        windowClosed = 1;
    }
    return windowClosed ? -1 : 0;
}

int ClearDrawTarget()
{
    if (!kitRenderer) {
        return -1;
    }
    SDL_SetRenderTarget(kitRenderer, kitBackBuffer);
    SDL_SetRenderDrawColor(kitRenderer, 0, 0, 0, 255);
    return SDL_RenderClear(kitRenderer) == 0 ? 0 : -1;
}

int PresentFrame()
{
    if (!kitRenderer) {
        return -1;
    }
    // Headless there is nobody to show the picture to; the back buffer
    // keeps it for KitReadBackBuffer. The renderer still carries out the
    // frame's drawing now, or its queue would grow with every frame.
    if (kitHeadless) {
        return SDL_RenderFlush(kitRenderer) == 0 ? 0 : -1;
    }
    return KitPacedPresent();
}
