// PNG decoding, for the images the game loads and the pictures compiled into
// the program (the window icon, the message box's signs).
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/base.h"
#include "kit/kit.h"

// Where libpng's bytes come from: the whole file, in memory.
struct PngSource {
    // libpng is given the whole file at once; memoryPosition counts the bytes handed out and never
    // passes memorySize.
    const uint8_t* memory;
    size_t memorySize;
    size_t memoryPosition;
};

static void ReadPngBytes(png_structp png, png_bytep out, size_t count)
{
    PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // The check subtracts rather than adds, so it cannot wrap. png_error does not return; it jumps
    // to the setjmp in KitDecodePng.
    if (count > source->memorySize - source->memoryPosition) {
        png_error(png, "unexpected end of data");
    }
    memcpy(out, source->memory + source->memoryPosition, count);
    source->memoryPosition += count;
}

static void PngError(png_structp png, png_const_charp message)
{
    // The error pointer is the caller's note buffer, registered at creation, so the message
    // reaches the caller before the jump.
    snprintf(static_cast<char*>(png_get_error_ptr(png)), KitPngNoteSize, "PNG decoding failed: %s\n", message);
    png_longjmp(png, 1);
}

// Warnings are dropped, and decoding goes on.
static void PngWarning(png_structp, png_const_charp) {}

uint8_t* KitDecodePng(const uint8_t* data, size_t size, int* width, int* height, bool* bgra, char* note)
{
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        snprintf(note, KitPngNoteSize, "PNG decoding failed: not a PNG\n");
        return nullptr;
    }
    PngSource source = {data, size, 0};
    // The note is filled in first because a failed create below returns null without calling
    // PngError.
    snprintf(note, KitPngNoteSize, "PNG decoding failed: out of memory\n");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, note, PngError, PngWarning);
    if (!png) {
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    // Written after setjmp, so volatile: the error path must see their values.
    uint8_t* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        free(pixels);
        free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    png_set_read_fn(png, &source, ReadPngBytes);
    // Images wider or taller than KitMaxImageSide are refused through PngError.
    png_set_user_limits(png, KitMaxImageSide, KitMaxImageSide);
    png_read_info(png, info);

    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    int colorType = png_get_color_type(png, info);
    int bitDepth = png_get_bit_depth(png, info);
    bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || hasTrns;

    // These transforms give 8-bit RGBA rows. An image without alpha gets an opaque filler byte,
    // and its red and blue are swapped only when the caller asks for BGRA.
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (hasTrns) {
        png_set_tRNS_to_alpha(png);
    }
    if (bitDepth == 16) {
        png_set_strip_16(png);
    }
    if (!(colorType & PNG_COLOR_MASK_COLOR)) {
        png_set_gray_to_rgb(png);
    }
    if (!hasAlpha) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    if (!hasAlpha && bgra) {
        png_set_bgr(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Every row must be exactly 4 bytes per pixel (400 bytes for a width of 100), or the row
    // pointers below would not match.
    if (png_get_rowbytes(png, info) != size_t(w) * 4) {
        png_error(png, "unexpected row layout");
    }

    pixels = static_cast<uint8_t*>(malloc(size_t(w) * h * 4));
    rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * h));
    if (!pixels || !rows) {
        png_error(png, "out of memory");
    }
    for (png_uint_32 row = 0; row < h; ++row) {
        rows[row] = pixels + size_t(row) * w * 4;
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);

    // In an image without alpha, each pure black pixel is given zero alpha.
    if (!hasAlpha) {
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            uint8_t* p = pixels + i * 4;
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) {
                p[3] = 0;
            }
        }
    }
    uint8_t* result = pixels;
    free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    *width = int(w);
    *height = int(h);
    if (bgra) {
        *bgra = !hasAlpha;
    }
    // An empty note marks success; the caller frees the pixels with free.
    note[0] = '\0';
    return result;
}

uint8_t* KitDecodePngMemory(const uint8_t* data, size_t size, int* width, int* height)
{
    char note[KitPngNoteSize];
    uint8_t* pixels = KitDecodePng(data, size, width, height, nullptr, note);
    if (!pixels) {
        // The decoder's reason goes to the log, and the caller gets only a null pointer.
        KitLogWrite(note);
    }
    return pixels;
}
