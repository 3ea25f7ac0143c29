// The window icon's larger sizes on X11. SDL gives a window one icon image;
// _NET_WM_ICON holds any number, so the 64, 128 and 256-pixel images go
// after SDL's 32-pixel one and a task switcher or dock picks the size it
// shows instead of scaling the small one up.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <vector>

#include "kit/backend_parts.h"
#include "kit/base.h"

extern const unsigned char kitIcon64Png[], kitIcon128Png[], kitIcon256Png[];
extern const size_t kitIcon64PngSize, kitIcon128PngSize, kitIcon256PngSize;

void KitAddLargerWindowIcons(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    Display* display = info.info.x11.display;
    Atom netWmIcon = XInternAtom(display, "_NET_WM_ICON", False);
    const struct {
        const unsigned char* png;
        size_t size;
    } larger[] = {{kitIcon64Png, kitIcon64PngSize}, {kitIcon128Png, kitIcon128PngSize}, {kitIcon256Png, kitIcon256PngSize}};
    for (const auto& icon : larger) {
        int width = 0, height = 0;
        uint8_t* pixels = KitDecodePngMemory(icon.png, icon.size, &width, &height);
        if (!pixels) {
            continue;
        }
        // Width, height, then ARGB pixels, each in a long: Xlib's format 32.
        std::vector<unsigned long> data(2 + size_t(width) * height);
        data[0] = unsigned(width);
        data[1] = unsigned(height);
        for (size_t i = 0; i < size_t(width) * height; ++i) {
            const uint8_t* p = pixels + i * 4;
            data[2 + i] = static_cast<unsigned long>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
        }
        free(pixels);
        XChangeProperty(display, info.info.x11.window, netWmIcon, XA_CARDINAL, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
    }
    XFlush(display);
}
