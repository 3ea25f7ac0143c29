// The window and the frame: start-up settings, the choice of backend,
// InitKit / EndKit, the message pump with the stand-still in the background,
// the back buffer and presenting it. The platform's part of each is the
// backend's (backend.h).
#include <SDL.h>

#include <chrono>
#include <cstdio>

#include "kit/backend.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"

SDL_Window* kitWindow = nullptr;
SDL_Renderer* kitRenderer = nullptr;
SDL_Texture* kitBackBuffer = nullptr;

static struct {
    const KitBackend* backend = KitSdlBackend();  // chosen before InitKit
    char title[256] = "Torvalen";
    int iconId = 0;
    int windowed = 0;
    int closed = 0;
    // A window counts as active until it has lost the focus after having had
    // it, so a window that never gets the focus cannot stall the program.
    int focusSeen = 0;
    int active = 1;
} WINDOW;

const KitBackend& KitPlatform()
{
    return *WINDOW.backend;
}

int KitSetBackend(const KitBackend* backend)
{
    if (kitWindow || !backend) {
        return -1;
    }
    WINDOW.backend = backend;
    return 0;
}

void KitSetHeadless(int on)
{
    KitSetBackend(on ? KitNullBackend() : KitSdlBackend());
}

int SetWindowTitle(const char* title)
{
    if (!title) {
        return -1;
    }
    snprintf(WINDOW.title, sizeof WINDOW.title, "%s", title);
    if (kitWindow) {
        KitPlatform().setWindowTitle(WINDOW.title);
    }
    return 0;
}

int SetWindowIconId(int iconId)
{
    WINDOW.iconId = iconId;
    return 0;
}

int ChangeWindowMode(int windowed)
{
    WINDOW.windowed = windowed != 0;
    if (!kitWindow) {
        return 0;
    }
    return KitPlatform().setWindowed(WINDOW.windowed);
}

// Another copy asked for the window.
static void AnswerRaiseRequests()
{
    if (KitInstanceTakeRaiseRequests() > 0) {
        KitPlatform().raiseWindow(0);
    }
}

static void ReleaseVideo()
{
    if (kitBackBuffer) {
        SDL_DestroyTexture(kitBackBuffer);
    }
    kitBackBuffer = nullptr;
    if (kitWindow) {
        KitPlatform().closeWindow();
    }
    kitRenderer = nullptr;
    kitWindow = nullptr;
    KitInstanceRelease();
}

static int CreateWindowAndBackBuffer()
{
    const KitWindowSettings settings = {WINDOW.title, WINDOW.iconId, WINDOW.windowed};
    if (KitPlatform().openWindow(&settings, &kitWindow, &kitRenderer) != 0) {
        return -1;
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

int InitKit()
{
    if (kitWindow) {
        return -1;
    }
    KitMemoryStart();
    if (KitPlatform().claimInstance(WINDOW.title) != 0) {
        return -1;
    }
    if (CreateWindowAndBackBuffer() != 0 || KitFileLayerStart() != 0) {
        ReleaseVideo();
        return -1;
    }
    KitSoundStart();  // the game runs on without sound
    KitPadsStart();

    WINDOW.closed = 0;
    WINDOW.focusSeen = 0;
    WINDOW.active = 1;
    KitPlatform().raiseWindow(1);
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

static void HandleEvent(KitWindowEvent event)
{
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

int ProcessMessages()
{
    if (!kitWindow || WINDOW.closed) {
        return -1;
    }
    KitPlatform().pumpEvents(HandleEvent);
    AnswerRaiseRequests();
    // In the background the program stands still until it is active again.
    while (!WINDOW.closed && !WINDOW.active) {
        KitPlatform().waitEvents(1, HandleEvent);
        AnswerRaiseRequests();
    }
    return WINDOW.closed ? -1 : 0;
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
    return KitPlatform().present();
}
