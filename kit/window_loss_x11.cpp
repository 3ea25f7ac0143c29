// A window closed from outside on X11. Without a window manager to ask the
// program, another client may destroy the game's window (XDestroyWindow) or
// cut the program's connection to the X server with it (xkill, xdotool
// windowkill). Xlib's own handlers end the program with status 1 on either;
// here the first is a close, which the frame loop ends normally, and the
// second, after which no X call can succeed, ends the program at once with
// status 0 and one notice.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include "kit/backend_parts.h"
#include "kit/base.h"

static struct {
    int installed;
    XErrorHandler previous;  // Xlib's
    Window window;           // the game's window; 0 before it exists
    int lost;
} LOSS;

static int OnError(Display* display, XErrorEvent* error)
{
    // Once the window is gone, every request about it fails on the way out.
    if (LOSS.lost) {
        return 0;
    }
    if (LOSS.window != 0 && error->resourceid == LOSS.window) {
        LOSS.lost = 1;
        KitNotice("The window of %s was destroyed by another program; %s ends.", KitProgramCalled(),
                  KitProgramCalled());
        return 0;
    }
    return LOSS.previous ? LOSS.previous(display, error) : 0;
}

static int OnConnectionLost(Display*)
{
    KitNotice("The connection to the display was closed by another program; %s ends.", KitProgramCalled());
    _exit(0);
}

// Installed before SDL starts: SDL puts its own error handler in front of
// this one while it runs and gives this one back when it ends, before it
// closes the display, whose last requests (destroying the lost window) fail.
void KitWatchWindowLoss(SDL_Window* window)
{
    if (!LOSS.installed) {
        LOSS.previous = XSetErrorHandler(OnError);
        XSetIOErrorHandler(OnConnectionLost);
        LOSS.installed = 1;
    }
    LOSS.lost = 0;
    LOSS.window = 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        LOSS.window = info.info.x11.window;
    }
}

int KitWindowLost()
{
    return LOSS.lost;
}
