// The window and the frame: start-up settings, InitKit / EndKit, the message
// pump with the stand-still in the background, the back buffer and
// presenting it. The platform's part of each is the backend's (backend.h,
// chosen in platform.cpp); the video state the drawing files share is
// video.cpp's.
#include <SDL.h>

#include <chrono>
#include <cstdio>

#include "kit/backend.h"
#include "kit/backend_parts.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"

// Settings kept before and between starts, and the flags the event pump sets; InitKit resets
// closed, focusSeen and active for each start.
static struct {
    char title[256] = "";
    int titleSet = 0;  // 0: the program's name is the title
    int iconId = 0;
    int windowed = 0;
    int closed = 0;
    // A window counts as active until it has lost the focus after having had
    // it, so a window that never gets the focus cannot stall the program.
    int focusSeen = 0;
    int active = 1;
} WINDOW;

int SetWindowTitle(const char* title)
{
    if (!title) {
        return KitFail("no window title given");
    }
    // Titles longer than 255 bytes are cut, and the "%s" format keeps any percent signs in the
    // title literal.
    snprintf(WINDOW.title, sizeof WINDOW.title, "%s", title);
    WINDOW.titleSet = 1;
    // Before InitKit the title is only stored; the window picks it up through Title() when it
    // opens.
    if (KitVideo().window) {
        KitPlatform().setWindowTitle(WINDOW.title);
    }
    return 0;
}

static const char* Title()
{
    return WINDOW.titleSet ? WINDOW.title : KitProgramName();
}

int SetWindowIconId(int iconId)
{
    WINDOW.iconId = iconId;
    return 0;
}

int ChangeWindowMode(int windowed)
{
    // Kept even without a window, so the next InitKit opens in this mode.
    WINDOW.windowed = windowed != 0;
    if (!KitVideo().window) {
        return 0;
    }
    // The failure count before the backend call is handed to KitFailUnlessExplained along with the
    // fallback message.
    const unsigned failures = KitFailureCount();
    if (KitPlatform().setWindowed(WINDOW.windowed) != 0) {
        return KitFailUnlessExplained(failures, "cannot change to %s", windowed ? "a window" : "full screen");
    }
    return 0;
}

// Another copy asked for the window.
static void AnswerRaiseRequests()
{
    if (KitInstanceTakeRaiseRequests(KitVideo().window) > 0) {
        KitPlatform().raiseWindow(0);
    }
}

// Works from any state, including a start that stopped halfway: each part is released only if
// present, and the pointers are set to null so the kit reads as not started.
static void ReleaseVideo()
{
    if (KitVideo().backBuffer) {
        SDL_DestroyTexture(KitVideo().backBuffer);
    }
    KitVideo().backBuffer = nullptr;
    if (KitVideo().window) {
        KitPlatform().closeWindow();
    }
    KitVideo().renderer = nullptr;
    KitVideo().window = nullptr;
    KitInstanceRelease();
    KitHoldIdentity(0);
}

static int CreateWindowAndBackBuffer()
{
    KitVideoState& video = KitVideo();
    const KitWindowSettings settings = {Title(), WINDOW.iconId, WINDOW.windowed};
    const unsigned failures = KitFailureCount();
    if (KitPlatform().openWindow(&settings, &video.window, &video.renderer) != 0) {
        return KitFailUnlessExplained(failures, "the %s backend made no window", KitPlatform().name);
    }
    // A render-target texture of the screen's size; nearest scaling keeps pixels sharp when it is
    // scaled for presentation, and no blending means copying it replaces what lies beneath.
    video.backBuffer = SDL_CreateTexture(video.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                         ScreenWidth, ScreenHeight);
    if (!video.backBuffer) {
        return KitFail("cannot make the back buffer: %s", SDL_GetError());
    }
    SDL_SetTextureScaleMode(video.backBuffer, SDL_ScaleModeNearest);
    SDL_SetTextureBlendMode(video.backBuffer, SDL_BLENDMODE_NONE);
    if (SDL_SetRenderTarget(video.renderer, video.backBuffer) != 0) {
        return KitFail("cannot draw into the back buffer: %s", SDL_GetError());
    }
    SDL_SetRenderDrawColor(video.renderer, 0, 0, 0, 255);
    SDL_RenderClear(video.renderer);
    return 0;
}

int InitKit()
{
    // A non-null window is what marks the kit as started.
    if (KitVideo().window) {
        return KitFail("the kit is started already");
    }
    KitMemoryStart();
    const unsigned failures = KitFailureCount();
    // The instance is claimed before any window opens, so a second copy fails without showing one.
    if (KitPlatform().claimInstance(Title()) != 0) {
        return KitFailUnlessExplained(failures, "another copy of %s is running", Title());
    }
    // If either step fails, ReleaseVideo undoes the window and the instance claim.
    if (CreateWindowAndBackBuffer() != 0 || KitFileLayerStart() != 0) {
        ReleaseVideo();
        return -1;  // with the failing step's reason
    }
    KitHoldIdentity(1);
    KitSoundStart();  // the game runs on without sound
    KitPadsStart();

    // Flags from an earlier run are reset, so a restart after EndKit begins active and open.
    WINDOW.closed = 0;
    WINDOW.focusSeen = 0;
    WINDOW.active = 1;
    KitPlatform().raiseWindow(1);
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // Wall-clock milliseconds, cut to 32 bits, so each run seeds differently.
    SeedRandom(uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    return 0;
}

int EndKit()
{
    if (!KitVideo().window) {
        return KitFail("the kit is not started");
    }
    // Every other part is ended first; the window and the instance claim are released last.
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
    // The back buffer is the only target there is.
    if (target != DrawTargetBackBuffer) {
        return KitFail("no draw target %d (only the back buffer, %d)", target, DrawTargetBackBuffer);
    }
    if (!KitVideo().renderer) {
        return KitFail("cannot set the draw target: the kit is not started");
    }
    if (SDL_SetRenderTarget(KitVideo().renderer, KitVideo().backBuffer) != 0) {
        return KitFail("cannot draw into the back buffer: %s", SDL_GetError());
    }
    return 0;
}

static void TakeEvent(KitWindowEvent event)
{
    // FocusLost deactivates only after a FocusGained has been seen.
    switch (event) {
    case KitWindowEvent::Closed:
        WINDOW.closed = 1;
        break;
    case KitWindowEvent::FocusGained:
        WINDOW.focusSeen = 1;
        WINDOW.active = 1;
        break;
    case KitWindowEvent::FocusLost:
        if (WINDOW.focusSeen) {
            WINDOW.active = 0;
        }
        break;
    }
}

// Every pending event, as many rounds as a full array asks for.
static void PumpEvents()
{
    // count starts at the array's size, so the loop runs at least once; a full batch may leave
    // more events waiting, and a shorter one ends the loop.
    KitWindowEvent events[KitWindowEventRoom];
    int count = KitWindowEventRoom;
    while (count == KitWindowEventRoom) {
        count = KitPlatform().pumpEvents(events, KitWindowEventRoom);
        for (int i = 0; i < count; ++i) {
            TakeEvent(events[i]);
        }
    }
}

int ProcessMessages()
{
    if (!KitVideo().window) {
        return KitFail("no messages: the kit is not started");
    }
    if (WINDOW.closed) {
        return KitFail("the window was closed");
    }
    PumpEvents();
    AnswerRaiseRequests();
    // In the background the program stands still until it is active again.
    while (!WINDOW.closed && !WINDOW.active) {
        KitWindowEvent events[KitWindowEventRoom];
        const int count = KitPlatform().waitEvents(1, events, KitWindowEventRoom);
        for (int i = 0; i < count; ++i) {
            TakeEvent(events[i]);
        }
        AnswerRaiseRequests();
    }
    // A close while paused is reported as a failure too, so the caller stops.
    return WINDOW.closed ? KitFail("the window was closed") : 0;
}

int ClearDrawTarget()
{
    SDL_Renderer* renderer = KitVideo().renderer;
    if (!renderer) {
        return KitFail("cannot clear: the kit is not started");
    }
    // The target is set again first, so the clear reaches the back buffer even if another target
    // was set.
    SDL_SetRenderTarget(renderer, KitVideo().backBuffer);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    if (SDL_RenderClear(renderer) != 0) {
        return KitFail("cannot clear the back buffer: %s", SDL_GetError());
    }
    return 0;
}

int PresentFrame()
{
    if (!KitVideo().renderer) {
        return KitFail("nothing to present: the kit is not started");
    }
    const unsigned failures = KitFailureCount();
    if (KitPlatform().present(KitVideo().backBuffer) != 0) {
        return KitFailUnlessExplained(failures, "the %s backend cannot present the frame", KitPlatform().name);
    }
    return 0;
}
