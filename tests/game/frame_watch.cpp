// Watches a window from outside its program, as a player's eye would: every
// drawing the X server reports in it or in any window inside it (the Damage
// extension) is written as one line: the time this program saw it, in
// nanoseconds of the real-time clock (to set it against a script's
// `date +%s%N`), and the X server's own time of it, in milliseconds (which
// a busy moment of this program does not shift). A game's present draws the
// whole window at once: one line. Runs until SIGTERM or SIGINT, or until the
// window is destroyed.
//   frame_watch WINDOW_ID OUTPUT
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// More windows inside the watched one than any game makes.
constexpr int MaxWatched = 64;

static struct {
    volatile sig_atomic_t stopping;
    int damageEvent;  // the extension's first event code
    int watched;
} WATCH;

static void Stop(int)
{
    WATCH.stopping = 1;
}

// A window inside the watched one may go away while it is being looked at.
static int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

static void WatchTree(Display* display, Window window)
{
    if (WATCH.watched == MaxWatched) {
        return;
    }
    XDamageCreate(display, window, XDamageReportRawRectangles);
    ++WATCH.watched;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        WatchTree(display, children[i]);
    }
    if (children != nullptr) {
        XFree(children);
    }
}

static unsigned long long RealTimeNow()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + static_cast<unsigned long long>(now.tv_nsec);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: frame_watch WINDOW_ID OUTPUT\n");
        return 2;
    }
    char* end = nullptr;
    const Window window = std::strtoul(argv[1], &end, 0);
    if (*end != '\0' || window == 0) {
        std::fprintf(stderr, "frame_watch: no window id in %s\n", argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "frame_watch: no X display\n");
        return 1;
    }
    int errorBase = 0;
    if (!XDamageQueryExtension(display, &WATCH.damageEvent, &errorBase)) {
        std::fprintf(stderr, "frame_watch: the X server has no Damage extension\n");
        return 1;
    }
    FILE* output = std::fopen(argv[2], "w");
    if (output == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = Stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    XSetErrorHandler(IgnoreError);
    XSelectInput(display, window, StructureNotifyMask);
    WatchTree(display, window);
    XSync(display, False);
    bool gone = false;
    while (!WATCH.stopping && !gone) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == WATCH.damageEvent + XDamageNotify) {
                const auto* damage = reinterpret_cast<const XDamageNotifyEvent*>(&event);
                std::fprintf(output, "%llu %lu\n", RealTimeNow(), static_cast<unsigned long>(damage->timestamp));
                std::fflush(output);  // read while this runs
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
                gone = true;
            }
        }
        pollfd connection = {ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, 100);
    }
    XCloseDisplay(display);
    return std::fclose(output) == 0 ? 0 : 1;
}
