// Small PNG fixtures for the kit's tests and tools: pixels in 0xAARRGGBB and
// a writer for every PNG colour type.
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// 0xAARRGGBB, as KitReadBackBuffer gives them.
constexpr uint32_t Black = 0xFF000000;
constexpr uint32_t White = 0xFFFFFFFF;
constexpr uint32_t Red = 0xFFFF0000;
constexpr uint32_t Green = 0xFF00FF00;
constexpr uint32_t Blue = 0xFF0000FF;

// Pixels are stored row by row, so at(x, y) reads index y * width + x; in a 4-wide image, at(2, 1)
// is entry 6.
struct Pixels {
    int width, height;
    std::vector<uint32_t> argb;
    uint32_t& at(int x, int y) { return argb[size_t(y) * width + x]; }
};

inline Pixels SolidPixels(int width, int height, uint32_t argb)
{
    return {width, height, std::vector<uint32_t>(size_t(width) * height, argb)};
}

// Writes the pixels as a PNG of the given colour type and bit depth (8 or
// 16). Palette images get a tRNS chunk only when some pixel is not opaque.
inline bool WritePng(const std::string& path, const Pixels& pixels, int colorType = PNG_COLOR_TYPE_RGBA,
                     int bitDepth = 8)
{
    // A file that cannot be opened for writing returns false before any libpng state is created.
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(pixels.width), png_uint_32(pixels.height), bitDepth, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette holds each distinct ARGB value once, in the order it first appears, and a
    // pixel's palette index is its position in this list.
    std::vector<uint32_t> palette;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        for (uint32_t p : pixels.argb) {
            if (std::find(palette.begin(), palette.end(), p) == palette.end()) {
                palette.push_back(p);
            }
        }
        std::vector<png_color> entries;
        std::vector<png_byte> alphas;
        bool anyTransparent = false;
        for (uint32_t p : palette) {
            // Each entry keeps the red, green and blue bytes, while alpha goes to a parallel list
            // so that tRNS entry i matches palette entry i.
            entries.push_back({png_byte(p >> 16), png_byte(p >> 8), png_byte(p)});
            alphas.push_back(png_byte(p >> 24));
            anyTransparent |= (p >> 24) != 0xFF;
        }
        png_set_PLTE(png, info, entries.data(), int(entries.size()));
        if (anyTransparent) {
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        }
    }
    png_write_info(png, info);
    std::vector<png_byte> row;
    for (int y = 0; y < pixels.height; ++y) {
        row.clear();
        for (int x = 0; x < pixels.width; ++x) {
            uint32_t p = pixels.argb[size_t(y) * pixels.width + x];
            std::vector<int> samples;
            // Gray and gray-alpha images take only the red channel as the gray level, so a colour
            // pixel loses its green and blue.
            int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF, a = p >> 24;
            switch (colorType) {
            case PNG_COLOR_TYPE_RGBA:
                samples = {r, g, b, a};
                break;
            case PNG_COLOR_TYPE_RGB:
                samples = {r, g, b};
                break;
            case PNG_COLOR_TYPE_GRAY:
                samples = {r};
                break;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                samples = {r, a};
                break;
            default:
                // Palette pixels write their index as one byte and skip the sample loop below.
                row.push_back(png_byte(std::find(palette.begin(), palette.end(), p) - palette.begin()));
                continue;
            }
            // At depth 16 each sample is written as the same byte twice, so 0xAB becomes 0xABAB,
            // which is 43947.
            for (int v : samples) {
                if (bitDepth == 16) {
                    row.push_back(png_byte(v));  // v * 257, big-endian
                }
                row.push_back(png_byte(v));
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The result comes from fclose, so an error while flushing the last bytes also returns false.
    return fclose(file) == 0;
}
