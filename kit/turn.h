// Turned and mirrored copies of images in the kit's own arithmetic (turn.cpp),
// for the software renderer: the same pixels on every platform.
#pragma once

#include <cstdint>
#include <vector>

// Sine and cosine made of IEEE additions and multiplications only.
double KitSin(double radians);
double KitCos(double radians);

// An image turned: where it lands on the target and its pixels (ARGB,
// clear where no source pixel falls).
struct KitTurnedPixels {
    int x, y, width, height;
    std::vector<uint32_t> pixels;
};

// The copy of an unscaled width x height ARGB image drawn into the
// destination rectangle at (destX, destY), turned clockwise by degrees about
// (centreX, centreY) within that rectangle, mirrored left to right first.
void KitTurnedCopy(const uint32_t* source, int width, int height, int destX, int destY, float centreX,
                   float centreY, double degrees, bool mirror, KitTurnedPixels* out);

// Blends the turned copy over target pixels (ARGB, `width` to a row) that
// hold the part of the target from (left, top), which lies within the copy.
void KitBlendTurned(const KitTurnedPixels& turned, int left, int top, int width, int height, uint32_t* target);
