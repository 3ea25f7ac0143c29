// Text: the kit's own fixed-pitch font (Japanese included),
// compiled into the program and drawn without anti-aliasing. Texts of
// printable ASCII are put together from glyphs rendered once (the head-up
// display's numbers change every frame); others come from a small cache of
// rendered texts.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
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

// Glyphs of one size and colour, side by side in one texture, for the
// printable ASCII characters drawn so far. A text is drawn glyph by glyph
// only where every neighbouring pair of its characters, rendered as a text
// of two, came out as the two glyphs side by side (no kerning, no overhang,
// no shaping between them), so the pixels are those of the whole text.
constexpr int FirstGlyph = 0x20;
constexpr int GlyphCount = 0x7F - FirstGlyph;
constexpr size_t MaxGlyphSets = 8;
enum class PairFit : uint8_t { Unknown,
                               SideBySide,
                               Joined };
struct GlyphSet {
    int size;
    Color color;
    SDL_Surface* glyphs[GlyphCount];  // rendered and converted as a text texture is; nullptr: not yet
    bool unusable[GlyphCount];        // could not be rendered alone
    PairFit pairs[GlyphCount][GlyphCount];
    int height;          // of every glyph; 0 before the first
    SDL_Texture* atlas;  // the glyphs rendered so far, at atlasX
    int atlasX[GlyphCount];
};

struct CachedText {
    std::string text;
    int size;
    Color color;
    SDL_Texture* texture;
    int width, height;
    uint64_t lastUse;
};

static struct {
    int fontSize = DefaultFontSize;
    int ttfStarted = 0;
    std::vector<SizedFont> fonts;
    std::vector<CachedText> cache;
    GlyphSet glyphSets[MaxGlyphSets];
    size_t glyphSetCount = 0;
    uint64_t useClock = 0;  // orders the cached texts by their last use
} TEXT;

Color MakeColor(int red, int green, int blue)
{
    return Color((red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF));
}

int SetFontSize(int pixelSize)
{
    if (pixelSize <= 0) {
        return KitFail("no font size %d", pixelSize);
    }
    TEXT.fontSize = pixelSize;
    return 0;
}

static TTF_Font* FontOfSize(int size)
{
    for (const SizedFont& entry : TEXT.fonts) {
        if (entry.size == size) {
            return entry.font;
        }
    }
    if (!TEXT.ttfStarted) {
        if (TTF_Init() != 0) {
            return nullptr;
        }
        TEXT.ttfStarted = 1;
    }
    TTF_Font* font = KitOpenFont(size);
    if (!font) {
        return nullptr;
    }
    TTF_SetFontHinting(font, TTF_HINTING_MONO);
    TEXT.fonts.push_back({size, font});
    return font;
}

// The cached texture for this text, rendering it (and dropping the least
// recently used entry) when it is not there.
static const CachedText* RenderedText(const std::string& text, int size, Color color)
{
    ++TEXT.useClock;
    for (CachedText& entry : TEXT.cache) {
        if (entry.size == size && entry.color == color && entry.text == text) {
            entry.lastUse = TEXT.useClock;
            return &entry;
        }
    }
    TTF_Font* font = FontOfSize(size);
    if (!font) {
        return nullptr;
    }
    SDL_Color ink = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), 255};
    SDL_Surface* surface = TTF_RenderUTF8_Solid(font, text.c_str(), ink);
    if (!surface) {
        return nullptr;
    }
    SDL_Texture* texture = SDL_CreateTextureFromSurface(KitVideo().renderer, surface);
    int width = surface->w, height = surface->h;
    SDL_FreeSurface(surface);
    if (!texture) {
        return nullptr;
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);

    CachedText* slot = nullptr;
    if (TEXT.cache.size() < TextCacheSize) {
        TEXT.cache.push_back({});
        slot = &TEXT.cache.back();
    } else {
        slot = &TEXT.cache[0];
        for (CachedText& entry : TEXT.cache) {
            if (entry.lastUse < slot->lastUse) {
                slot = &entry;
            }
        }
        SDL_DestroyTexture(slot->texture);
    }
    *slot = {text, size, color, texture, width, height, TEXT.useClock};
    return slot;
}

// The surface a text texture is made from: the solid rendering, converted
// as SDL_CreateTextureFromSurface converts it (the colour key becomes alpha).
static SDL_Surface* RenderTextSurface(TTF_Font* font, const char* text, Color color)
{
    SDL_Color ink = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), 255};
    SDL_Surface* solid = TTF_RenderUTF8_Solid(font, text, ink);
    if (!solid) {
        return nullptr;
    }
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(solid, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(solid);
    return converted;
}

static const uint32_t* PixelRow(const SDL_Surface* surface, int y)
{
    return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) + size_t(y) * surface->pitch);
}

static GlyphSet* GlyphSetOf(int size, Color color)
{
    for (size_t i = 0; i < TEXT.glyphSetCount; ++i) {
        if (TEXT.glyphSets[i].size == size && TEXT.glyphSets[i].color == color) {
            return &TEXT.glyphSets[i];
        }
    }
    if (TEXT.glyphSetCount == MaxGlyphSets) {
        return nullptr;
    }
    GlyphSet* set = &TEXT.glyphSets[TEXT.glyphSetCount++];
    *set = {};
    set->size = size;
    set->color = color;
    return set;
}

// Renders the glyph alone and puts it into the atlas, which is made anew:
// each glyph joins once, in the first frames that draw it.
static bool AddGlyph(GlyphSet* set, TTF_Font* font, int index)
{
    const char text[2] = {char(FirstGlyph + index), 0};
    SDL_Surface* glyph = RenderTextSurface(font, text, set->color);
    if (!glyph || (set->height != 0 && glyph->h != set->height)) {
        SDL_FreeSurface(glyph);
        set->unusable[index] = true;
        return false;
    }
    int width = 0, height = glyph->h;
    for (SDL_Surface* other : set->glyphs) {
        width += other ? other->w : 0;
    }
    width += glyph->w;
    SDL_Texture* atlas =
        SDL_CreateTexture(KitVideo().renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, width, height);
    std::vector<uint32_t> pixels(size_t(width) * height);
    set->glyphs[index] = glyph;
    int x = 0;
    for (int i = 0; i < GlyphCount; ++i) {
        SDL_Surface* each = set->glyphs[i];
        if (!each) {
            continue;
        }
        set->atlasX[i] = x;
        for (int y = 0; y < height; ++y) {
            memcpy(&pixels[size_t(y) * width + x], PixelRow(each, y), size_t(each->w) * 4);
        }
        x += each->w;
    }
    if (!atlas || SDL_UpdateTexture(atlas, nullptr, pixels.data(), width * 4) != 0) {
        if (atlas) {
            SDL_DestroyTexture(atlas);
        }
        SDL_FreeSurface(glyph);
        set->glyphs[index] = nullptr;
        set->unusable[index] = true;
        return false;
    }
    SDL_SetTextureBlendMode(atlas, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(atlas, SDL_ScaleModeNearest);
    if (set->atlas) {
        SDL_DestroyTexture(set->atlas);
    }
    set->atlas = atlas;
    set->height = height;
    return true;
}

static bool SideBySide(GlyphSet* set, TTF_Font* font, int first, int second)
{
    PairFit& fit = set->pairs[first][second];
    if (fit == PairFit::Unknown) {
        const char text[3] = {char(FirstGlyph + first), char(FirstGlyph + second), 0};
        const SDL_Surface* left = set->glyphs[first];
        const SDL_Surface* right = set->glyphs[second];
        SDL_Surface* pair = RenderTextSurface(font, text, set->color);
        bool same = pair && pair->w == left->w + right->w && pair->h == left->h;
        for (int y = 0; same && y < pair->h; ++y) {
            same = memcmp(PixelRow(pair, y), PixelRow(left, y), size_t(left->w) * 4) == 0 &&
                   memcmp(PixelRow(pair, y) + left->w, PixelRow(right, y), size_t(right->w) * 4) == 0;
        }
        SDL_FreeSurface(pair);
        fit = same ? PairFit::SideBySide : PairFit::Joined;
    }
    return fit == PairFit::SideBySide;
}

// Draws the text glyph by glyph when that gives the pixels of the whole
// text; false when it cannot (the caller then renders the whole text).
static bool DrawGlyphs(int x, int y, const std::string& text, int size, Color color, int* result)
{
    for (char c : text) {
        if (c < FirstGlyph || c >= FirstGlyph + GlyphCount) {
            return false;
        }
    }
    GlyphSet* set = GlyphSetOf(size, color);
    TTF_Font* font = set ? FontOfSize(size) : nullptr;
    if (!font) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        int index = text[i] - FirstGlyph;
        if (set->unusable[index] || (!set->glyphs[index] && !AddGlyph(set, font, index))) {
            return false;
        }
        if (i > 0 && !SideBySide(set, font, text[i - 1] - FirstGlyph, index)) {
            return false;
        }
    }
    const uint8_t* brightness = KitVideo().brightness;
    SDL_SetTextureColorMod(set->atlas, brightness[0], brightness[1], brightness[2]);
    *result = 0;
    for (char c : text) {
        const SDL_Surface* glyph = set->glyphs[c - FirstGlyph];
        SDL_Rect source = {set->atlasX[c - FirstGlyph], 0, glyph->w, glyph->h};
        SDL_Rect destination = {x, y, glyph->w, glyph->h};
        if (SDL_RenderCopy(KitVideo().renderer, set->atlas, &source, &destination) != 0) {
            *result = KitFail("cannot draw the text: %s", SDL_GetError());
        }
        x += glyph->w;
    }
    return true;
}

int DrawFormattedText(int x, int y, Color color, const char* format, ...)
{
    if (!KitVideo().renderer) {
        return KitFail("cannot draw text: the kit is not started");
    }
    if (!format) {
        return KitFail("no text to draw");
    }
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
    if (length < 0) {
        return KitFail("cannot format the text %s", format);
    }
    if (text.empty()) {
        return 0;
    }

    int result = 0;
    if (DrawGlyphs(x, y, text, TEXT.fontSize, color & 0xFFFFFF, &result)) {
        return result;
    }
    const CachedText* rendered = RenderedText(text, TEXT.fontSize, color & 0xFFFFFF);
    if (!rendered) {
        return KitFail("cannot draw the text: %s", SDL_GetError());
    }
    const uint8_t* brightness = KitVideo().brightness;
    SDL_SetTextureColorMod(rendered->texture, brightness[0], brightness[1], brightness[2]);
    SDL_Rect destination = {x, y, rendered->width, rendered->height};
    if (SDL_RenderCopy(KitVideo().renderer, rendered->texture, nullptr, &destination) != 0) {
        return KitFail("cannot draw the text: %s", SDL_GetError());
    }
    return 0;
}

void KitTextEnd()
{
    for (CachedText& entry : TEXT.cache) {
        SDL_DestroyTexture(entry.texture);
    }
    TEXT.cache.clear();
    for (size_t i = 0; i < TEXT.glyphSetCount; ++i) {
        for (SDL_Surface* glyph : TEXT.glyphSets[i].glyphs) {
            SDL_FreeSurface(glyph);
        }
        if (TEXT.glyphSets[i].atlas) {
            SDL_DestroyTexture(TEXT.glyphSets[i].atlas);
        }
        TEXT.glyphSets[i] = {};
    }
    TEXT.glyphSetCount = 0;
    for (SizedFont& entry : TEXT.fonts) {
        TTF_CloseFont(entry.font);
    }
    TEXT.fonts.clear();
    if (TEXT.ttfStarted) {
        TTF_Quit();
    }
    TEXT.ttfStarted = 0;
    TEXT.fontSize = DefaultFontSize;
}
