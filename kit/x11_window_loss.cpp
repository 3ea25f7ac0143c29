// A window closed from outside on X11. Without a window manager to ask the
// program, another client may destroy the game's window (XDestroyWindow) or
// cut the program's connection to the X server with it (xkill, xdotool
// windowkill). Xlib's own handlers end the program with status 1 on either;
// here the first is a close, which the frame loop ends normally, and the
// second, after which no X call can succeed, ends the program at once with
// status 0 and one line.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kit/kit_internal.h"

static struct {
    XErrorHandler previous;  // SDL's, which ends in Xlib's
    Window window;           // the game's window; 0 before it exists
    int lost;
    int handling;  // guards against a previous handler that leads back here
} LOSS;

static int OnError(Display* display, XErrorEvent* error)
{
    // Once the window is gone, every request about it fails on the way out.
    if (LOSS.lost) return 0;
    if (LOSS.window != 0 && error->resourceid == LOSS.window) {
        LOSS.lost = 1;
        fprintf(stderr, "The game's window was destroyed by another program; the game ends.\n");
        return 0;
    }
    if (LOSS.handling || !LOSS.previous) return 0;
    LOSS.handling = 1;
    int result = LOSS.previous(display, error);
    LOSS.handling = 0;
    return result;
}

static int OnConnectionLost(Display*)
{
    static const char line[] = "The connection to the display was closed by another program; the game ends.\n";
    ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
    (void)written;
    _exit(0);
}

void KitWatchWindowLoss(SDL_Window* window)
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || strcmp(driver, "x11") != 0) return;
    XErrorHandler previous = XSetErrorHandler(OnError);
    if (previous != OnError) LOSS.previous = previous;
    XSetIOErrorHandler(OnConnectionLost);
    LOSS.lost = 0;
    LOSS.window = 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        LOSS.window = info.info.x11.window;
}

int KitWindowLost()
{
    return LOSS.lost;
}
