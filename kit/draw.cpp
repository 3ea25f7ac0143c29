// Drawing: the image table that the image loads (image_load.cpp) fill,
// drawing its images and lines into the back buffer, the draw brightness,
// and reading or saving the back buffer.
#include <SDL.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/turn.h"

// One handle names a rectangle of a texture; the cells of LoadImageCells
// share their sheet's texture.
struct ImageRecord {
    SDL_Texture* texture;
    int x, y, width, height;
    int firstPiece, pieceCount;  // in IMAGES.pieces
    // The cell alone, for the software renderer's turned and mirrored
    // copies (null for whole images and other renderers): given its sheet,
    // that renderer first copies the cell out into a new surface of this
    // very layout on every draw, then turns that.
    SDL_Texture* turnTexture;
    // The same pixels (ARGB) in IMAGES.turnPixels, where the kit turns them
    // itself; -1 without a turn texture.
    int64_t turnPixels;
};

// Handles start well above 0 so that a zero-initialised handle is not valid.
constexpr ImageHandle FirstImageHandle = 0x10000;

static struct {
    std::vector<ImageRecord> records;
    std::vector<ImagePiece> pieces;
    std::vector<SDL_Texture*> textures;
    std::vector<uint32_t> turnPixels;
    KitTurnedPixels turned;             // the last turned copy
    std::vector<uint32_t> underTurned;  // the target beneath it
} IMAGES;

void KitImageTableOwn(SDL_Texture* texture)
{
    IMAGES.textures.push_back(texture);
}

ImageHandle KitImageTableAdd(SDL_Texture* texture, int x, int y, int width, int height, const ImagePiece* pieces,
                             int pieceCount, SDL_Texture* turnTexture, const uint32_t* turnPixels)
{
    int firstPiece = int(IMAGES.pieces.size());
    IMAGES.pieces.insert(IMAGES.pieces.end(), pieces, pieces + pieceCount);
    int64_t turnAt = -1;
    if (turnTexture && turnPixels) {
        turnAt = int64_t(IMAGES.turnPixels.size());
        IMAGES.turnPixels.insert(IMAGES.turnPixels.end(), turnPixels, turnPixels + size_t(width) * height);
    }
    IMAGES.records.push_back({texture, x, y, width, height, firstPiece, pieceCount, turnTexture, turnAt});
    return FirstImageHandle + int(IMAGES.records.size()) - 1;
}

static const ImageRecord* FindImage(ImageHandle image)
{
    if (image < FirstImageHandle || image - FirstImageHandle >= int(IMAGES.records.size())) {
        KitFail("no image has the handle %d", image);
        return nullptr;
    }
    return &IMAGES.records[image - FirstImageHandle];
}

static int DrawFailed()
{
    return KitFail("cannot draw: %s", SDL_GetError());
}

int GetImageSize(ImageHandle image, int* width, int* height)
{
    const ImageRecord* record = FindImage(image);
    if (!record) {
        return -1;
    }
    if (width) {
        *width = record->width;
    }
    if (height) {
        *height = record->height;
    }
    return 0;
}

void KitImagesEnd()
{
    for (SDL_Texture* texture : IMAGES.textures) {
        SDL_DestroyTexture(texture);
    }
    IMAGES.textures.clear();
    IMAGES.records.clear();
    IMAGES.pieces.clear();
    IMAGES.turnPixels.clear();
    uint8_t* brightness = KitVideo().brightness;
    brightness[0] = brightness[1] = brightness[2] = 255;
}

// ---- Drawing ----

static bool OffScreen(const SDL_FRect& r, float reach)
{
    float centreX = r.x + r.w / 2, centreY = r.y + r.h / 2;
    float halfWidth = std::max(r.w / 2, reach), halfHeight = std::max(r.h / 2, reach);
    return centreX + halfWidth <= 0 || centreX - halfWidth >= ScreenWidth || centreY + halfHeight <= 0 ||
           centreY - halfHeight >= ScreenHeight;
}

// Copies the image's pieces that overlap the source rectangle (relative to
// the image); the destination is on whole pixels and unscaled.
static int DrawPieces(const ImageRecord* record, SDL_Rect source, const SDL_FRect& destination)
{
    int result = 0;
    for (int i = 0; i < record->pieceCount; ++i) {
        const ImagePiece& piece = IMAGES.pieces[size_t(record->firstPiece + i)];
        int left = std::max(piece.x, source.x), right = std::min(piece.x + piece.width, source.x + source.w);
        int top = std::max(piece.y, source.y), bottom = std::min(piece.y + piece.height, source.y + source.h);
        if (right <= left || bottom <= top) {
            continue;
        }
        SDL_FRect part = {destination.x + float(left - source.x), destination.y + float(top - source.y),
                          float(right - left), float(bottom - top)};
        if (OffScreen(part, 0)) {
            continue;
        }
        SDL_Rect textureSource = {record->x + left, record->y + top, right - left, bottom - top};
        SDL_SetTextureBlendMode(record->texture,
                                piece.kind == PieceKind::Opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        if (SDL_RenderCopyF(KitVideo().renderer, record->texture, &textureSource, &part) != 0) {
            result = DrawFailed();
        }
    }
    return result;
}

// A cell turned or mirrored by the kit itself (turn.cpp), by the software
// renderer's rules, and blended into the target read back beneath it.
static int DrawTurnedCell(const ImageRecord* record, const SDL_FRect& destination, double degrees, bool mirror)
{
    SDL_Renderer* renderer = KitVideo().renderer;
    SDL_Texture* target = SDL_GetRenderTarget(renderer);
    // That renderer truncates the rectangle to whole pixels and turns about
    // the middle of its unrounded size.
    KitTurnedCopy(&IMAGES.turnPixels[size_t(record->turnPixels)], record->width, record->height,
                  int(destination.x), int(destination.y), destination.w / 2.0f, destination.h / 2.0f, degrees,
                  mirror, &IMAGES.turned);
    const KitTurnedPixels& turned = IMAGES.turned;
    int left = std::max(turned.x, 0), top = std::max(turned.y, 0);
    int right = std::min(turned.x + turned.width, ScreenWidth);
    int bottom = std::min(turned.y + turned.height, ScreenHeight);
    if (right <= left || bottom <= top) {
        return 0;
    }
    SDL_Rect area = {left, top, right - left, bottom - top};
    IMAGES.underTurned.resize(size_t(area.w) * area.h);
    if (SDL_RenderReadPixels(renderer, &area, SDL_PIXELFORMAT_ARGB8888, IMAGES.underTurned.data(), area.w * 4) != 0) {
        return DrawFailed();
    }
    KitBlendTurned(turned, left, top, area.w, area.h, IMAGES.underTurned.data());
    return SDL_UpdateTexture(target, &area, IMAGES.underTurned.data(), area.w * 4) == 0 ? 0 : DrawFailed();
}

// Copies part of an image (source relative to the image) to a rectangle of
// the back buffer; the renderer clips to the screen.
static int DrawPart(const ImageRecord* record, SDL_Rect source, const SDL_FRect& destination, double degrees,
                    int transparent, int mirror)
{
    const KitVideoState& video = KitVideo();
    if (!video.renderer) {
        return KitFail("cannot draw: the kit is not started");
    }
    // Skip what cannot reach the screen, turned or not (half the diagonal
    // bounds a turned rectangle about its centre).
    // A square root is exact everywhere, unlike the C library's hypot.
    float halfDiagonal = float(std::sqrt(double(destination.w) * destination.w + double(destination.h) * destination.h)) / 2;
    if (OffScreen(destination, degrees == 0 ? 0 : halfDiagonal)) {
        return 0;
    }
    SDL_SetTextureColorMod(record->texture, video.brightness[0], video.brightness[1], video.brightness[2]);
    bool wholePixels = std::floor(destination.x) == destination.x && std::floor(destination.y) == destination.y &&
                       destination.w == float(source.w) && destination.h == float(source.h);
    if (transparent && degrees == 0 && !mirror && wholePixels) {
        return DrawPieces(record, source, destination);
    }
    SDL_Rect textureSource = {record->x + source.x, record->y + source.y, source.w, source.h};
    SDL_SetTextureBlendMode(record->texture, transparent ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    SDL_RendererFlip flip = mirror ? SDL_FLIP_HORIZONTAL : SDL_FLIP_NONE;
    if (degrees == 0 && !mirror) {
        return SDL_RenderCopyF(video.renderer, record->texture, &textureSource, &destination) == 0 ? 0
                                                                                                   : DrawFailed();
    }
    bool wholeCell = record->turnPixels >= 0 && source.x == 0 && source.y == 0 && source.w == record->width &&
                     source.h == record->height;
    // Blended, at full brightness and unscaled, a cell is turned by the kit
    // itself (the other cases stay with the renderer).
    if (wholeCell && transparent && SDL_GetRenderTarget(video.renderer) &&
        (video.brightness[0] & video.brightness[1] & video.brightness[2]) == 255 &&
        int(destination.w) == record->width && int(destination.h) == record->height) {
        return DrawTurnedCell(record, destination, degrees, mirror != 0);
    }
    SDL_Texture* texture = record->texture;
    if (record->turnTexture && source.x == 0 && source.y == 0 && source.w == record->width &&
        source.h == record->height) {
        texture = record->turnTexture;
        textureSource = {0, 0, source.w, source.h};
        SDL_SetTextureColorMod(texture, video.brightness[0], video.brightness[1], video.brightness[2]);
        SDL_SetTextureBlendMode(texture, transparent ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    }
    return SDL_RenderCopyExF(video.renderer, texture, &textureSource, &destination, degrees, nullptr, flip) == 0
               ? 0
               : DrawFailed();
}

int DrawImage(int x, int y, ImageHandle image, int transparent)
{
    const ImageRecord* record = FindImage(image);
    if (!record) {
        return -1;
    }
    SDL_FRect destination = {float(x), float(y), float(record->width), float(record->height)};
    return DrawPart(record, {0, 0, record->width, record->height}, destination, 0, transparent, 0);
}

// Float positions are rounded to the nearest pixel (halves upward), so an
// unscaled image always lands on whole pixels and keeps its sharp edges.
int DrawImageAt(float x, float y, ImageHandle image, int transparent)
{
    const ImageRecord* record = FindImage(image);
    if (!record) {
        return -1;
    }
    SDL_FRect destination = {std::floor(x + 0.5f), std::floor(y + 0.5f), float(record->width),
                             float(record->height)};
    return DrawPart(record, {0, 0, record->width, record->height}, destination, 0, transparent, 0);
}

int DrawImageRect(int destX, int destY, int srcX, int srcY, int width, int height, ImageHandle image,
                  int transparent, int mirror)
{
    const ImageRecord* record = FindImage(image);
    if (!record) {
        return -1;
    }
    // Keep the source inside the image; the destination shrinks with it, so
    // nothing outside the asked rectangle is touched.
    int64_t left = srcX > 0 ? srcX : 0;
    int64_t top = srcY > 0 ? srcY : 0;
    int64_t right = std::min<int64_t>(int64_t(srcX) + width, record->width);
    int64_t bottom = std::min<int64_t>(int64_t(srcY) + height, record->height);
    if (width <= 0 || height <= 0 || right <= left || bottom <= top) {
        return 0;
    }
    // Mirrored, the source's left columns land at the destination's right.
    int64_t destLeft = mirror ? destX + (int64_t(srcX) + width - right) : destX + (left - srcX);
    SDL_FRect destination = {float(destLeft), float(destY + (top - srcY)), float(right - left), float(bottom - top)};
    SDL_Rect source = {int(left), int(top), int(right - left), int(bottom - top)};
    return DrawPart(record, source, destination, 0, transparent, mirror);
}

int DrawImageRotated(float centreX, float centreY, double scale, double angle, ImageHandle image, int transparent,
                     int mirror)
{
    const ImageRecord* record = FindImage(image);
    if (!record) {
        return -1;
    }
    if (!(scale > 0)) {
        return 0;
    }
    float width = float(record->width * scale);
    float height = float(record->height * scale);
    SDL_FRect destination = {centreX - width / 2, centreY - height / 2, width, height};
    // SDL turns clockwise for positive degrees, as the game's angles do.
    double degrees = angle * (180.0 / M_PI);
    return DrawPart(record, {0, 0, record->width, record->height}, destination, degrees, transparent, mirror);
}

// Thickness 1 (or less) is a one-pixel line with both end points; a thicker
// line is a filled rectangle of that width centred on the segment.
int DrawLine(int x1, int y1, int x2, int y2, Color color, int thickness)
{
    const KitVideoState& video = KitVideo();
    if (!video.renderer) {
        return KitFail("cannot draw a line: the kit is not started");
    }
    uint8_t red = uint8_t((color >> 16 & 0xFF) * video.brightness[0] / 255);
    uint8_t green = uint8_t((color >> 8 & 0xFF) * video.brightness[1] / 255);
    uint8_t blue = uint8_t((color & 0xFF) * video.brightness[2] / 255);
    SDL_SetRenderDrawBlendMode(video.renderer, SDL_BLENDMODE_NONE);
    if (thickness <= 1) {
        SDL_SetRenderDrawColor(video.renderer, red, green, blue, 255);
        if (SDL_RenderDrawLine(video.renderer, x1, y1, x2, y2) != 0) {
            return KitFail("cannot draw a line: %s", SDL_GetError());
        }
        return 0;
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
    if (SDL_RenderGeometry(video.renderer, nullptr, corners, 4, order, 6) != 0) {
        return KitFail("cannot draw a line: %s", SDL_GetError());
    }
    return 0;
}

static uint8_t ClampColour(int value)
{
    return uint8_t(value < 0 ? 0 : value > 255 ? 255
                                               : value);
}

int SetDrawBrightness(int red, int green, int blue)
{
    uint8_t* brightness = KitVideo().brightness;
    brightness[0] = ClampColour(red);
    brightness[1] = ClampColour(green);
    brightness[2] = ClampColour(blue);
    return 0;
}

// ---- Back buffer read-back ----

int KitReadBackBuffer(uint32_t* pixels)
{
    const KitVideoState& video = KitVideo();
    if (!video.renderer || !video.backBuffer) {
        return KitFail("no back buffer: the kit is not started");
    }
    if (!pixels) {
        return KitFail("no room for the back buffer's pixels");
    }
    SDL_SetRenderTarget(video.renderer, video.backBuffer);
    if (SDL_RenderReadPixels(video.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels, ScreenWidth * 4) != 0) {
        return KitFail("cannot read the back buffer: %s", SDL_GetError());
    }
    // The screen has no transparency; draws without blending may leave
    // their image's alpha in the target, which is not part of the picture.
    for (int i = 0; i < ScreenWidth * ScreenHeight; ++i) {
        pixels[i] |= 0xFF000000u;
    }
    return 0;
}

int KitSaveBackBuffer(const char* pngPath)
{
    if (!pngPath) {
        return KitFail("no path to save the back buffer to");
    }
    std::vector<uint32_t> pixels(size_t(ScreenWidth) * ScreenHeight);
    if (KitReadBackBuffer(pixels.data()) != 0) {
        return -1;
    }
    std::vector<uint8_t> rgb(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb[i * 3] = uint8_t(pixels[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(pixels[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(pixels[i]);
    }
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = ScreenWidth;
    image.height = ScreenHeight;
    image.format = PNG_FORMAT_RGB;
    // Opened by the kit, not libpng: the path is UTF-8 on every system.
    FILE* file = KitOpenUserFile(pngPath, "wb");
    if (!file) {
        return KitFail("cannot write %s: %s", pngPath, std::strerror(errno));
    }
    int written = png_image_write_to_stdio(&image, file, 0, rgb.data(), ScreenWidth * 3, nullptr);
    if (std::fclose(file) != 0 && written) {
        written = 0;
        std::snprintf(image.message, sizeof image.message, "%s", std::strerror(errno));
    }
    if (!written) {
        KitRemoveUserFile(pngPath);  // half a picture is no picture
        KitFail("cannot write %s: %s", pngPath, image.message);
    }
    png_image_free(&image);
    return written ? 0 : -1;
}
