// Turned and mirrored copies in the kit's own arithmetic. The software
// renderer turns an image with the C library's sine and cosine and blends
// the result with code that rounds differently on each CPU (SIMD on x86-64,
// plain C elsewhere); done here with IEEE operations only, every platform
// gives the same pixels: the ones that renderer gives on x86-64.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kit/turn.h"

// ---- Sine and cosine ----

// Reduction by pi/2 in three parts (Cody and Waite) and the minimax
// polynomials of fdlibm's kernels: accurate to within an ulp, and made only of
// additions and multiplications, so the same bits everywhere.
static constexpr double InvPio2 = 6.36619772367581382433e-01;
static constexpr double Pio2Part1 = 1.57079632673412561417e+00;  // first 33 bits of pi/2
static constexpr double Pio2Part2 = 6.07710050630396597660e-11;  // next 33 bits
static constexpr double Pio2Part2Tail = 2.02226624879595063154e-21;
static constexpr double Pio2Part3 = 2.02226624871116645580e-21;  // next 33 bits
static constexpr double Pio2Part3Tail = 8.47842766036889956997e-32;
static constexpr double Pio4 = 7.85398163397448278999e-01;

// sin(x + y) for |x + y| <= pi/4, y the tail of x.
static double SinKernel(double x, double y)
{
    constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                     S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                     S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
    double z = x * x, w = z * z;
    double r = S2 + z * (S3 + z * S4) + z * w * (S5 + z * S6);
    double v = z * x;
    return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos(x + y) for |x + y| <= pi/4, y the tail of x.
static double CosKernel(double x, double y)
{
    constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                     C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                     C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
    double z = x * x, w = z * z;
    double r = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
    double half = 0.5 * z;
    w = 1.0 - half;
    return w + (((1.0 - w) - half) + (z * r - x * y));
}

// x - n * pi/2 as head and tail, and n modulo 4. Exact in its first step for
// |x| up to 2^20 * pi/2; beyond that still the same everywhere.
static int ReduceByPio2(double x, double* head, double* tail)
{
    double n = std::floor(x * InvPio2 + 0.5);
    // The first part's tail is taken up by the second and third parts.
    double r = x - n * Pio2Part1;
    double t = r;
    double w = n * Pio2Part2;
    r = t - w;
    w = n * Pio2Part2Tail - ((t - r) - w);
    t = r;
    w = n * Pio2Part3;
    r = t - w;
    w = n * Pio2Part3Tail - ((t - r) - w);
    *head = r - w;
    *tail = (r - *head) - w;
    return int(n - 4 * std::floor(n / 4));
}

// sin(x + shift * pi/2): sine and cosine share the reduction and the kernels.
static double SinByQuadrant(double x, int shift)
{
    if (!std::isfinite(x)) {
        return x - x;
    }
    double head = x, tail = 0;
    int quadrant = std::fabs(x) <= Pio4 ? 0 : ReduceByPio2(x, &head, &tail);
    switch ((quadrant + shift) & 3) {
    case 0:
        return SinKernel(head, tail);
    case 1:
        return CosKernel(head, tail);
    case 2:
        return -SinKernel(head, tail);
    default:
        return -CosKernel(head, tail);
    }
}

double KitSin(double x)
{
    return SinByQuadrant(x, 0);
}

double KitCos(double x)
{
    return SinByQuadrant(x, 1);
}

// ---- Turning ----

// The box the turned copy covers, relative to the destination rectangle,
// and the fixed-point steps (16.16) through the source per target pixel.
struct TurnGeometry {
    int x, y, width, height;
    int quarterTurns;  // 0 to 3 when the angle is a whole number of them, else -1
    int sine, cosine;
};

static TurnGeometry GeometryOf(int width, int height, double degrees, float centreX, float centreY)
{
    double radians = degrees * (M_PI / 180.0);
    double sine = KitSin(radians), cosine = KitCos(radians);
    // The pixel centres at the corners, turned about the centre.
    double xs[4], ys[4];
    const double cornerX[4] = {0.5, width - 0.5, 0.5, width - 0.5};
    const double cornerY[4] = {0.5, 0.5, height - 0.5, height - 0.5};
    for (int i = 0; i < 4; ++i) {
        double sx = cornerX[i] - centreX, sy = cornerY[i] - centreY;
        xs[i] = cosine * sx - sine * sy + centreX;
        ys[i] = sine * sx + cosine * sy + centreY;
    }
    TurnGeometry g;
    g.x = int(std::floor(std::min(std::min(xs[0], xs[1]), std::min(xs[2], xs[3]))));
    g.y = int(std::floor(std::min(std::min(ys[0], ys[1]), std::min(ys[2], ys[3]))));
    g.width = int(std::ceil(std::max(std::max(xs[0], xs[1]), std::max(xs[2], xs[3])))) - g.x;
    g.height = int(std::ceil(std::max(std::max(ys[0], ys[1]), std::max(ys[2], ys[3])))) - g.y;
    // Turns clockwise: the source is walked by the opposite angle.
    g.sine = int(-sine * 65536.0);
    g.cosine = int(cosine * 65536.0);
    g.quarterTurns = -1;
    int quarters = int(degrees / 90);
    if (quarters == degrees / 90) {
        g.quarterTurns = (quarters % 4 + 4) % 4;
        bool across = g.quarterTurns & 1;
        g.width = across ? height : width;
        g.height = across ? width : height;
    }
    return g;
}

// The source pixel for each target pixel, by whole quarter turns.
static void TurnByQuarters(const uint32_t* source, int width, int height, int quarters, bool mirror,
                           const TurnGeometry& g, uint32_t* target)
{
    // Steps through the source, in pixels: along a target row, and from the
    // end of one row to the start of the next.
    int pixel = mirror ? -1 : 1;
    int along = 0, next = 0, signX = 1, signY = 1;
    switch (quarters) {
    case 0:
        along = pixel, next = width - width * along;
        break;
    case 1:
        along = -width, next = pixel - along * height, signY = -1;
        break;
    case 2:
        along = -pixel, next = -width * along - width, signX = signY = -1;
        break;
    default:
        along = width, next = -along * height - pixel, signX = -1;
        break;
    }
    if (mirror) {
        signX = -signX;
    }
    std::ptrdiff_t at = 0;
    if (signX < 0) {
        at += width - 1;
    }
    if (signY < 0) {
        at += std::ptrdiff_t(height - 1) * width;
    }
    for (int y = 0; y < g.height; ++y, at += next) {
        for (int x = 0; x < g.width; ++x, at += along) {
            target[size_t(y) * g.width + x] = source[at];
        }
    }
}

// The nearest source pixel for each target pixel, in 16.16 fixed point;
// target pixels whose source lies outside the image stay clear.
static void TurnByAngle(const uint32_t* source, int width, int height, bool mirror, float centreX, float centreY,
                        const TurnGeometry& g, uint32_t* target)
{
    const int half = 1 << 15;
    int fixedCentreX = int(centreX * 65536.0), fixedCentreY = int(centreY * 65536.0);
    for (int y = 0; y < g.height; ++y) {
        double fromX = g.x + 0 + 0.5 - centreX;
        double fromY = g.y + y + 0.5 - centreY;
        int sx = int((g.cosine * fromX - g.sine * fromY) + fixedCentreX - half);
        int sy = int((g.sine * fromX + g.cosine * fromY) + fixedCentreY - half);
        for (int x = 0; x < g.width; ++x, sx += g.cosine, sy += g.sine) {
            int px = sx >> 16, py = sy >> 16;
            if (unsigned(px) < unsigned(width) && unsigned(py) < unsigned(height)) {
                if (mirror) {
                    px = width - 1 - px;
                }
                target[size_t(y) * g.width + x] = source[size_t(py) * width + px];
            }
        }
    }
}

// A pixel blended as the x86-64 build of the renderer does it: each side
// weighed and shifted down on its own, then added.
static uint32_t BlendOver(uint32_t source, uint32_t target)
{
    uint32_t alpha = source >> 24;
    if (alpha == 0) {
        return target;
    }
    if (alpha == 255) {
        return source;
    }
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t s = source >> shift & 0xFF, t = target >> shift & 0xFF;
        uint32_t weight = shift == 24 ? 255 : alpha;
        result |= ((s * weight >> 8) + (t * (255 - alpha) >> 8)) << shift;
    }
    return result;
}

void KitTurnedCopy(const uint32_t* source, int width, int height, int destX, int destY, float centreX,
                   float centreY, double degrees, bool mirror, KitTurnedPixels* out)
{
    TurnGeometry g = GeometryOf(width, height, degrees, centreX, centreY);
    out->x = destX + g.x;
    out->y = destY + g.y;
    out->width = g.width;
    out->height = g.height;
    out->pixels.assign(size_t(g.width) * g.height, 0);
    if (g.width <= 0 || g.height <= 0) {
        return;
    }
    if (g.quarterTurns >= 0) {
        TurnByQuarters(source, width, height, g.quarterTurns, mirror, g, out->pixels.data());
    } else {
        TurnByAngle(source, width, height, mirror, centreX, centreY, g, out->pixels.data());
    }
}

void KitBlendTurned(const KitTurnedPixels& turned, int left, int top, int width, int height, uint32_t* target)
{
    for (int y = 0; y < height; ++y) {
        const uint32_t* from = turned.pixels.data() + size_t(top - turned.y + y) * turned.width + (left - turned.x);
        uint32_t* to = target + size_t(y) * width;
        for (int x = 0; x < width; ++x) {
            to[x] = BlendOver(from[x], to[x]);
        }
    }
}
