// The renderer for a window when no better one was had: SDL's software
// renderer, which needs no graphics driver, and where it cannot be had (a
// display without window framebuffers for it) OpenGL, OpenGL ES, or any
// renderer SDL offers.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kit/backend_parts.h"
#include "kit/base.h"

SDL_Renderer* KitCreateRenderer(SDL_Window* window, uint32_t flags, const char* what)
{
    static const char* const preferred[] = {"software", "opengl", "opengles2"};
    std::string refused;
    SDL_Renderer* renderer = nullptr;
    const char* chosen = "any";
    for (const char* name : preferred) {
        int index = -1;
        for (int i = 0; i < SDL_GetNumRenderDrivers() && index < 0; ++i) {
            SDL_RendererInfo info;
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && strcmp(info.name, name) == 0) {
                index = i;
            }
        }
        if (index < 0) {
            continue;
        }
        renderer = SDL_CreateRenderer(window, index, flags);
        if (renderer) {
            chosen = name;
            break;
        }
        if (refused.empty()) {
            refused = std::string(name) + " (" + SDL_GetError() + ")";
        }
    }
    if (!renderer) {
        renderer = SDL_CreateRenderer(window, -1, flags);
    }
    if (!renderer) {
        return nullptr;
    }
    if (!refused.empty()) {
        KitNotice("%s: no %s renderer; drawing with %s.", what, refused.c_str(), chosen);
    }
    return renderer;
}
