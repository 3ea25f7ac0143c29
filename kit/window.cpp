// The window and the frame: start-up settings, InitKit / EndKit, the message
// pump, the back buffer and presenting with retrace sync or our own pacing.
#include <SDL.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"

extern const unsigned char kitIconPng[];
extern const size_t kitIconPngSize;

constexpr int ProgramIconId = 101;

int kitHeadless = 0;
int kitAudioEnabled = 1;
SDL_Window* kitWindow = nullptr;
SDL_Renderer* kitRenderer = nullptr;
SDL_Texture* kitBackBuffer = nullptr;

static char windowTitle[256] = "Torvalen";
static int windowIconId = 0;
static int windowed = 0;

static int instanceSocket = -1;
static int windowClosed = 0;
// A window counts as active until it has lost the focus after having had it,
// so a window that never gets the focus cannot stall the program.
static int focusSeen = 0;
static int windowActive = 1;

// Pacing, for renderers that do not wait for the retrace.
static int paceFrames = 0;
static uint64_t nextFrameDeadline = 0;
static uint64_t lastPresentTime = 0;
static int measuredFrames = 0;
static int fastFrames = 0;
constexpr int FramesPerSecond = 60;
constexpr int FramesToMeasure = 60;
// Presents that come back more often than this did not wait for any real display.
constexpr int SlowestUnsyncedRate = 200;

int SetWindowTitle(const char* title)
{
    if (!title) return -1;
    snprintf(windowTitle, sizeof windowTitle, "%s", title);
    if (kitWindow) SDL_SetWindowTitle(kitWindow, windowTitle);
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

// Full screen shows the 640x480 screen scaled to the display with its aspect
// kept and sharp pixels; whole multiples when at least twice the size fits.
// The scaling belongs to the window: set it with the window as the target,
// or SDL would apply it to the back buffer.
static void FitScreenToWindow()
{
    SDL_Texture* target = SDL_GetRenderTarget(kitRenderer);
    SDL_SetRenderTarget(kitRenderer, nullptr);
    SDL_RenderSetLogicalSize(kitRenderer, ScreenWidth, ScreenHeight);
    int outputWidth = ScreenWidth, outputHeight = ScreenHeight;
    SDL_GetRendererOutputSize(kitRenderer, &outputWidth, &outputHeight);
    bool integer = outputWidth >= 2 * ScreenWidth && outputHeight >= 2 * ScreenHeight;
    SDL_RenderSetIntegerScale(kitRenderer, integer ? SDL_TRUE : SDL_FALSE);
    SDL_SetRenderTarget(kitRenderer, target);
}

int ChangeWindowMode(int windowedMode)
{
    windowed = windowedMode != 0;
    if (!kitWindow || kitHeadless) return 0;
    if (SDL_SetWindowFullscreen(kitWindow, windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return -1;
    FitScreenToWindow();
    return 0;
}

// One copy per window title: an abstract unix socket named after it. Bound
// while the kit runs; the kernel drops it with the process, no file remains.
static int ClaimInstance()
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    int length = snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "torvalen-instance:%s", windowTitle);
    if (length < 0) length = 0;
    if (size_t(length) > sizeof address.sun_path - 2) length = int(sizeof address.sun_path - 2);
    socklen_t addressLength = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), addressLength) != 0) {
        close(fd);
        return -1;
    }
    instanceSocket = fd;
    return 0;
}

static void SetProgramIcon()
{
    if (windowIconId != ProgramIconId) return;
    int width = 0, height = 0;
    uint8_t* pixels = KitDecodePngMemory(kitIconPng, kitIconPngSize, &width, &height);
    if (!pixels) return;
    SDL_Surface* icon =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon) {
        SDL_SetWindowIcon(kitWindow, icon);
        SDL_FreeSurface(icon);
    }
    free(pixels);
}

static void ReleaseVideo()
{
    if (kitBackBuffer) SDL_DestroyTexture(kitBackBuffer);
    if (kitRenderer) SDL_DestroyRenderer(kitRenderer);
    if (kitWindow) SDL_DestroyWindow(kitWindow);
    kitBackBuffer = nullptr;
    kitRenderer = nullptr;
    kitWindow = nullptr;
    SDL_Quit();
    if (instanceSocket >= 0) close(instanceSocket);
    instanceSocket = -1;
}

static bool WindowlessDriver()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return !driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0;
}

// An X server refuses a connection now and then (its listen queue was full);
// SDL then falls back to a driver without a visible window. Try again
// briefly rather than run unseen, and give up if there is still no display.
static int StartVideo()
{
    constexpr int Attempts = 5;
    for (int attempt = 1;; ++attempt) {
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) {
            if (kitHeadless || !WindowlessDriver()) return 0;
            SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        }
        if (attempt == Attempts) return -1;
        SDL_Delay(20 * attempt);
    }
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
    if (StartVideo() != 0) return -1;

    Uint32 shown = kitHeadless ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    if (!windowed && !kitHeadless)
        kitWindow = SDL_CreateWindow(windowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ScreenWidth,
                                     ScreenHeight, shown | SDL_WINDOW_FULLSCREEN_DESKTOP);
    // Without a usable full-screen display the kit starts windowed.
    if (!kitWindow)
        kitWindow = SDL_CreateWindow(windowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ScreenWidth,
                                     ScreenHeight, shown);
    if (!kitWindow) return -1;
    SetProgramIcon();

    if (kitHeadless) {
        kitRenderer = SDL_CreateRenderer(kitWindow, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
    } else {
        kitRenderer = SDL_CreateRenderer(kitWindow, -1,
                                         SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC |
                                             SDL_RENDERER_TARGETTEXTURE);
        if (!kitRenderer)
            kitRenderer = SDL_CreateRenderer(kitWindow, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
    }
    if (!kitRenderer) return -1;
    FitScreenToWindow();

    kitBackBuffer = SDL_CreateTexture(kitRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, ScreenWidth,
                                      ScreenHeight);
    if (!kitBackBuffer) return -1;
    SDL_SetTextureScaleMode(kitBackBuffer, SDL_ScaleModeNearest);
    SDL_SetTextureBlendMode(kitBackBuffer, SDL_BLENDMODE_NONE);
    if (SDL_SetRenderTarget(kitRenderer, kitBackBuffer) != 0) return -1;
    SDL_SetRenderDrawColor(kitRenderer, 0, 0, 0, 255);
    SDL_RenderClear(kitRenderer);

    SDL_RendererInfo info;
    paceFrames = 0;
    if (!kitHeadless && (SDL_GetRendererInfo(kitRenderer, &info) != 0 || !(info.flags & SDL_RENDERER_PRESENTVSYNC) ||
                         strcmp(info.name, "software") == 0))
        paceFrames = 1;
    return 0;
}

int InitKit()
{
    if (kitWindow) return -1;
    if (ClaimInstance() != 0) return -1;
    if (CreateWindowAndRenderer() != 0 || ArchiveLayerStart() != 0) {
        ReleaseVideo();
        return -1;
    }
    KitSoundStart();  // the game runs on without sound
    KitPadsStart();

    windowClosed = 0;
    focusSeen = 0;
    windowActive = 1;
    nextFrameDeadline = 0;
    lastPresentTime = 0;
    measuredFrames = 0;
    fastFrames = 0;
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
    if (!kitWindow) return -1;
    ArchiveLayerEnd();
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
    if (target != DrawTargetBackBuffer || !kitRenderer) return -1;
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
            if (focusSeen) windowActive = 0;
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            FitScreenToWindow();
            break;
        default:
            break;
        }
    }
}

int ProcessMessages()
{
    if (!kitWindow || windowClosed) return -1;
    SDL_Event event;
    while (SDL_PollEvent(&event)) HandleEvent(event);
    // In the background the program stands still until it is active again.
    while (!windowClosed && !windowActive && !kitHeadless) {
        if (SDL_WaitEventTimeout(&event, 1)) HandleEvent(event);
    }
    return windowClosed ? -1 : 0;
}

int ClearDrawTarget()
{
    if (!kitRenderer) return -1;
    SDL_SetRenderTarget(kitRenderer, kitBackBuffer);
    SDL_SetRenderDrawColor(kitRenderer, 0, 0, 0, 255);
    return SDL_RenderClear(kitRenderer) == 0 ? 0 : -1;
}

// Waits for this frame's deadline, 1/60 s after the last one. A late frame
// starts a new schedule instead of hurrying to catch up.
static void WaitForFrameDeadline()
{
    uint64_t frequency = SDL_GetPerformanceFrequency();
    uint64_t period = frequency / FramesPerSecond;
    uint64_t now = SDL_GetPerformanceCounter();
    if (nextFrameDeadline == 0 || now > nextFrameDeadline + period) {
        nextFrameDeadline = now + period;
        return;
    }
    uint64_t sleepMargin = frequency / 500;  // 2 ms: SDL_Delay may oversleep by about one
    while (now + sleepMargin < nextFrameDeadline) {
        SDL_Delay(1);
        now = SDL_GetPerformanceCounter();
    }
    while (now < nextFrameDeadline) now = SDL_GetPerformanceCounter();
    nextFrameDeadline += period;
}

// A renderer that claims retrace sync may still return at once (virtual
// displays, some drivers): if the first frames come much faster than any
// display refreshes, pace them ourselves from then on. Counting fast frames
// rather than averaging keeps a slow loading frame from hiding them.
static void MeasurePresentRate()
{
    uint64_t now = SDL_GetPerformanceCounter();
    if (lastPresentTime != 0 && measuredFrames < FramesToMeasure) {
        if (now - lastPresentTime < SDL_GetPerformanceFrequency() / SlowestUnsyncedRate) ++fastFrames;
        if (++measuredFrames == FramesToMeasure && fastFrames > FramesToMeasure / 2) paceFrames = 1;
    }
    lastPresentTime = now;
}

int PresentFrame()
{
    if (!kitRenderer) return -1;
    // Headless there is nobody to show the picture to; the back buffer
    // keeps it for KitReadBackBuffer.
    if (kitHeadless) return 0;
    if (paceFrames) WaitForFrameDeadline();
    SDL_SetRenderTarget(kitRenderer, nullptr);
    SDL_SetRenderDrawColor(kitRenderer, 0, 0, 0, 255);
    SDL_RenderClear(kitRenderer);
    int result = SDL_RenderCopy(kitRenderer, kitBackBuffer, nullptr, nullptr) == 0 ? 0 : -1;
    SDL_RenderPresent(kitRenderer);
    SDL_SetRenderTarget(kitRenderer, kitBackBuffer);
    if (!paceFrames) MeasurePresentRate();
    return result;
}
