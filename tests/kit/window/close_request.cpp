// Asks an X11 window to close as a window manager's close button does: a
// WM_DELETE_WINDOW client message; or, with "destroy", destroys it as another
// client may. Usage: kit_close_request WINDOW_ID [destroy]
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    bool destroy = argc == 3 && strcmp(argv[2], "destroy") == 0;
    if (argc != 2 && !destroy) {
        fprintf(stderr, "usage: kit_close_request WINDOW_ID [destroy]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    Window window = Window(strtoul(argv[1], nullptr, 0));
    if (destroy) {
        XDestroyWindow(display, window);
        XSync(display, False);
        XCloseDisplay(display);
        return 0;
    }
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
