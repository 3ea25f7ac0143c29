// Text and lines: the default fixed-pitch font found through fontconfig,
// drawn without anti-aliasing, with a small cache of rendered texts.
#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/kit_internal.h"

constexpr int DefaultFontSize = 16;
// Enough for every text of a frame: the head-up display redraws the same few
// strings each frame and only re-renders those that changed.
constexpr size_t TextCacheSize = 32;

struct SizedFont {
    int size;
    TTF_Font* font;
};

struct CachedText {
    std::string text;
    int size;
    Color color;
    SDL_Texture* texture;
    int width, height;
    uint64_t lastUse;
};

static int fontSize = DefaultFontSize;
static int ttfStarted = 0;
static std::string fontFile;
static std::vector<SizedFont> fonts;
static std::vector<CachedText> textCache;
static uint64_t textUseClock = 0;

Color MakeColor(int red, int green, int blue)
{
    return Color((red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF));
}

int SetFontSize(int pixelSize)
{
    if (pixelSize <= 0) return -1;
    fontSize = pixelSize;
    return 0;
}

// The Japanese gothic face when it is installed (the look the game was
// drawn for), otherwise whatever fontconfig calls monospace.
static int FindFontFile()
{
    if (!fontFile.empty()) return 0;
    if (!FcInit()) return -1;
    for (const char* name : {"IPAGothic", "monospace"}) {
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
        if (!pattern) continue;
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcPatternDestroy(pattern);
        if (!match) continue;
        FcChar8* family = nullptr;
        FcChar8* file = nullptr;
        bool wanted = name != std::string("IPAGothic") ||
                      (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
                       std::string(reinterpret_cast<char*>(family)) == "IPAGothic");
        if (wanted && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
            fontFile = reinterpret_cast<char*>(file);
        FcPatternDestroy(match);
        if (!fontFile.empty()) return 0;
    }
    return -1;
}

static TTF_Font* FontOfSize(int size)
{
    for (const SizedFont& entry : fonts)
        if (entry.size == size) return entry.font;
    if (!ttfStarted) {
        if (TTF_Init() != 0) return nullptr;
        ttfStarted = 1;
    }
    if (FindFontFile() != 0) {
        KitLogWrite("no font found\n");
        return nullptr;
    }
    TTF_Font* font = TTF_OpenFont(fontFile.c_str(), size);
    if (!font) return nullptr;
    TTF_SetFontHinting(font, TTF_HINTING_MONO);
    fonts.push_back({size, font});
    return font;
}

// The cached texture for this text, rendering it (and dropping the least
// recently used entry) when it is not there.
static const CachedText* RenderedText(const std::string& text, int size, Color color)
{
    ++textUseClock;
    for (CachedText& entry : textCache) {
        if (entry.size == size && entry.color == color && entry.text == text) {
            entry.lastUse = textUseClock;
            return &entry;
        }
    }
    TTF_Font* font = FontOfSize(size);
    if (!font) return nullptr;
    SDL_Color ink = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), 255};
    SDL_Surface* surface = TTF_RenderUTF8_Solid(font, text.c_str(), ink);
    if (!surface) return nullptr;
    SDL_Texture* texture = SDL_CreateTextureFromSurface(kitRenderer, surface);
    int width = surface->w, height = surface->h;
    SDL_FreeSurface(surface);
    if (!texture) return nullptr;
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);

    CachedText* slot = nullptr;
    if (textCache.size() < TextCacheSize) {
        textCache.push_back({});
        slot = &textCache.back();
    } else {
        slot = &textCache[0];
        for (CachedText& entry : textCache)
            if (entry.lastUse < slot->lastUse) slot = &entry;
        SDL_DestroyTexture(slot->texture);
    }
    *slot = {text, size, color, texture, width, height, textUseClock};
    return slot;
}

int DrawFormattedText(int x, int y, Color color, const char* format, ...)
{
    if (!kitRenderer || !format) return -1;
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    int length = vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text;
    if (length > 0) {
        text.resize(size_t(length) + 1);
        vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(size_t(length));
    }
    va_end(arguments);
    if (length < 0) return -1;
    if (text.empty()) return 0;

    const CachedText* rendered = RenderedText(text, fontSize, color & 0xFFFFFF);
    if (!rendered) return -1;
    SDL_SetTextureColorMod(rendered->texture, kitBrightness[0], kitBrightness[1], kitBrightness[2]);
    SDL_Rect destination = {x, y, rendered->width, rendered->height};
    return SDL_RenderCopy(kitRenderer, rendered->texture, nullptr, &destination) == 0 ? 0 : -1;
}

// Thickness 1 (or less) is a one-pixel line with both end points; a thicker
// line is a filled rectangle of that width centred on the segment.
int DrawLine(int x1, int y1, int x2, int y2, Color color, int thickness)
{
    if (!kitRenderer) return -1;
    uint8_t red = uint8_t((color >> 16 & 0xFF) * kitBrightness[0] / 255);
    uint8_t green = uint8_t((color >> 8 & 0xFF) * kitBrightness[1] / 255);
    uint8_t blue = uint8_t((color & 0xFF) * kitBrightness[2] / 255);
    SDL_SetRenderDrawBlendMode(kitRenderer, SDL_BLENDMODE_NONE);
    if (thickness <= 1) {
        SDL_SetRenderDrawColor(kitRenderer, red, green, blue, 255);
        return SDL_RenderDrawLine(kitRenderer, x1, y1, x2, y2) == 0 ? 0 : -1;
    }
    float dx = float(x2 - x1), dy = float(y2 - y1);
    float length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) {
        dx = 1;
        length = 1;
    }
    float half = float(thickness) / 2;
    float nx = -dy / length * half, ny = dx / length * half;
    // Pixel centres sit at +0.5; the rectangle is centred on the line's
    // pixels and reaches half a pixel past each end, so both ends are drawn
    // as with a thin line.
    float ex = dx / length * 0.5f, ey = dy / length * 0.5f;
    float ax = float(x1) + 0.5f - ex, ay = float(y1) + 0.5f - ey;
    float bx = float(x2) + 0.5f + ex, by = float(y2) + 0.5f + ey;
    SDL_Color ink = {red, green, blue, 255};
    SDL_Vertex corners[4] = {
        {{ax + nx, ay + ny}, ink, {0, 0}},
        {{bx + nx, by + ny}, ink, {0, 0}},
        {{bx - nx, by - ny}, ink, {0, 0}},
        {{ax - nx, ay - ny}, ink, {0, 0}},
    };
    const int order[6] = {0, 1, 2, 0, 2, 3};
    return SDL_RenderGeometry(kitRenderer, nullptr, corners, 4, order, 6) == 0 ? 0 : -1;
}

void KitTextEnd()
{
    for (CachedText& entry : textCache) SDL_DestroyTexture(entry.texture);
    textCache.clear();
    for (SizedFont& entry : fonts) TTF_CloseFont(entry.font);
    fonts.clear();
    if (ttfStarted) TTF_Quit();
    ttfStarted = 0;
    fontSize = DefaultFontSize;
}
