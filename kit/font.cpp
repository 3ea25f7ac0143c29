// The one font every text is drawn with, compiled into the program: the
// game's texts and the message box's open it at the sizes they draw.
#include <SDL.h>
#include <SDL_ttf.h>

#include "kit/base.h"

extern const unsigned char kitFontData[];
extern const size_t kitFontDataSize;

TTF_Font* KitOpenFont(int pixelSize)
{
    SDL_RWops* data = SDL_RWFromConstMem(kitFontData, int(kitFontDataSize));
    return data ? TTF_OpenFontRW(data, 1, pixelSize) : nullptr;
}
