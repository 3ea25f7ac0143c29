// The web backend: the game in a page's canvas (the page is
// packaging/web/index.html with torvalen.js, which keeps the page's side of
// each call below under Module.page).
//
// The program runs as on the desktop, one blocking frame loop, and waits
// where the desktop waits (the frame clock, the background pause, a message
// box) through Asyncify: a wait hands control back to the browser and the
// program goes on from the same place when the awaited thing happens.
// docs/web.md says why this rather than a frame callback.
//
// The picture is drawn by SDL's software renderer into the canvas's 640x480
// pixels, the same renderer the headless runner draws with, so the page
// shows the headless frames pixel for pixel; the page scales the canvas.
#include <SDL.h>
#include <emscripten.h>

#include "kit/backend.h"
#include "kit/backend_parts.h"
#include "kit/base.h"
#include "kit/kit.h"

static struct {
    SDL_Window* window;
    SDL_Renderer* renderer;
    int reportedActive;  // the page's state as last reported: 1, 0, or -1 before the first report
} WEBB;

// One game step per 1/60 s by the page's clock, on the browser's frame
// callback whatever the display's rate; after a hidden tab returns the clock
// starts afresh rather than catching up.
EM_ASYNC_JS(void, WebAwaitFrame, (), { await Module.page.nextFrame(); });
// Waits the given time, or less when the page becomes active meanwhile.
EM_ASYNC_JS(void, WebAwaitActive, (int milliseconds), { await Module.page.awaitActive(milliseconds); });
EM_JS(int, WebPageActive, (), { return Module.page.active() ? 1 : 0; });
EM_JS(void, WebShowFullScreen, (int on), { Module.page.fullScreen(on != 0); });
EM_JS(void, WebShowTitle, (const char* title), { document.title = UTF8ToString(title); });
EM_JS(void, WebNoteBox, (const char* caption, const char* text),
      { Module.page.noteBox(UTF8ToString(caption), UTF8ToString(text)); });

// Keys go to the canvas alone, so the page's own controls keep theirs.
static void PrepareSdl()
{
    SDL_SetHint(SDL_HINT_EMSCRIPTEN_KEYBOARD_ELEMENT, "#canvas");
}

static void CloseWindow()
{
    KitCloseSdlWindow(WEBB.window, WEBB.renderer);
    WEBB.window = nullptr;
    WEBB.renderer = nullptr;
}

static int OpenWindow(const KitWindowSettings* settings, SDL_Window** window, SDL_Renderer** renderer)
{
    PrepareSdl();
    if (KitStartVideo(1) != 0) {
        const int failed = KitFail("no canvas to draw in: %s", SDL_GetError());
        SDL_Quit();
        return failed;
    }
    WEBB.window = SDL_CreateWindow(settings->title, 0, 0, ScreenWidth, ScreenHeight, SDL_WINDOW_SHOWN);
    if (!WEBB.window) {
        const int failed = KitFail("cannot draw in the canvas: %s", SDL_GetError());
        CloseWindow();
        return failed;
    }
    WEBB.renderer = KitCreateRenderer(WEBB.window, SDL_RENDERER_TARGETTEXTURE, "Page");
    if (!WEBB.renderer) {
        const int failed = KitFail("no renderer for the canvas: %s", SDL_GetError());
        CloseWindow();
        return failed;
    }
    WebShowTitle(settings->title);
    // The key press that answered Yes still lets the page go full screen.
    WebShowFullScreen(!settings->windowed);
    WEBB.reportedActive = -1;
    *window = WEBB.window;
    *renderer = WEBB.renderer;
    return 0;
}

static void ShowTitle(const char* title)
{
    WebShowTitle(title);
}

static int SetWindowed(int windowed)
{
    WebShowFullScreen(!windowed);
    return 0;
}

// A page cannot bring its tab forward; the canvas takes the keys the page allows.
static void RaiseWindow(int)
{
}

static int Present(SDL_Texture* backBuffer)
{
    SDL_Renderer* renderer = WEBB.renderer;
    SDL_SetRenderTarget(renderer, nullptr);
    const int result = SDL_RenderCopy(renderer, backBuffer, nullptr, nullptr) == 0
                           ? 0
                           : KitFail("cannot show the back buffer: %s", SDL_GetError());
    SDL_RenderPresent(renderer);
    SDL_SetRenderTarget(renderer, backBuffer);
    WebAwaitFrame();
    return result;
}

// The page is active while its tab is shown, the browser window has the
// focus and the canvas the keyboard; each change goes to the kit once.
static int ReportActivity(KitWindowEvent* events, int room)
{
    const int active = WebPageActive();
    if (room == 0 || active == WEBB.reportedActive) {
        return 0;
    }
    WEBB.reportedActive = active;
    events[0] = active ? KitWindowEvent::FocusGained : KitWindowEvent::FocusLost;
    return 1;
}

static int PumpEvents(KitWindowEvent* events, int room)
{
    int count = 0;
    SDL_Event event;
    while (count < room && SDL_PollEvent(&event)) {
        count += KitWindowEventOf(event, 0, &events[count]);
    }
    return count + ReportActivity(events + count, room - count);
}

static int WaitEvents(int milliseconds, KitWindowEvent* events, int room)
{
    WebAwaitActive(milliseconds);
    return PumpEvents(events, room);
}

static int OpenAudio()
{
    // The page resumes the browser's audio on the first key or click, as
    // browsers require; until then the mixer runs silently.
    if (KitOpenMixer() != 0) {
        return KitFail("no sound in this browser: %s", SDL_GetError());
    }
    return 0;
}

static int EveryPad(int)
{
    return 1;
}

// The kit's own box, drawn in the canvas; the page also holds its words
// while it is shown, for screen readers.
static int MessageBox(const char* text, const char* caption, unsigned type, SDL_Window* owner)
{
    PrepareSdl();
    WebNoteBox(caption ? caption : "", text ? text : "");
    const int chosen = KitShowMessageBox(text, caption, type, owner);
    WebNoteBox("", "");
    return chosen;
}

static const KitBackend WebBackend = {
    "web",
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
    MessageBox,
};

const KitBackend* KitWebBackend()
{
    return &WebBackend;
}
