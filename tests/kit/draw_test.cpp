// Drawing into the back buffer, checked on its pixels.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "headless_kit.h"
#include "kit/kit_internal.h"

using DrawTest = HeadlessKit;

// Compares two packed 32-bit colours byte by byte and accepts them when no byte differs by more
// than tolerance; for example 0xFF646400 and 0xFF656300 pass at tolerance 1, while 0xFF646400 and
// 0xFF666400 do not.
static bool Near(uint32_t actual, uint32_t expected, int tolerance)
{
    // Shifts 0, 8, 16 and 24 take the four bytes from lowest to highest, so the alpha byte is
    // compared too.
    for (int shift = 0; shift < 32; shift += 8) {
        int a = int(actual >> shift & 0xFF), e = int(expected >> shift & 0xFF);
        if (std::abs(a - e) > tolerance) {
            return false;
        }
    }
    return true;
}

// A 32x32 image whose every pixel differs, so a misplaced copy shows.
static Pixels Pattern()
{
    Pixels p = SolidPixels(32, 32, 0);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // x * 8 and y * 8 stay at or below 248, so each coordinate fits its byte and no two
            // pixels share a colour; blue is fixed at 0x40 and alpha is opaque.
            p.at(x, y) = 0xFF000040u | uint32_t(x * 8) << 16 | uint32_t(y * 8) << 8;
        }
    }
    return p;
}

TEST_F(DrawTest, ImagesAreClippedAtTheScreenEdges)
{
    ImageHandle red = Load("red.png", SolidPixels(4, 4, Red));
    ASSERT_NE(red, -1);
    // A 4x4 image at (-2, -2) keeps only its 2x2 lower-right corner on the 640x480 screen, just as
    // the one at (638, 478) keeps only its upper-left corner.
    EXPECT_EQ(DrawImage(-2, -2, red, 0), 0);
    EXPECT_EQ(DrawImage(638, 478, red, 0), 0);
    // Draws that land wholly off the screen still report success and change nothing.
    EXPECT_EQ(DrawImage(-10, 200, red, 0), 0);  // wholly outside
    EXPECT_EQ(DrawImage(640, 200, red, 0), 0);
    Pixels screen = Screen();
    EXPECT_EQ(screen.at(0, 0), Red);
    EXPECT_EQ(screen.at(1, 1), Red);
    EXPECT_EQ(screen.at(2, 2), Black);
    EXPECT_EQ(screen.at(638, 478), Red);
    EXPECT_EQ(screen.at(639, 479), Red);
    EXPECT_EQ(screen.at(637, 477), Black);
    // Two visible 2x2 corners make eight pixels, so the two off-screen draws added none.
    EXPECT_EQ(Covered(screen).count, 8);
}

TEST_F(DrawTest, TurnedImagesReachingInFromOffScreenAreDrawn)
{
    ImageHandle square = Load("square.png", SolidPixels(32, 32, Red));
    // Unturned, the square ends 4 pixels left of the screen; turned by 45
    // degrees its corner reaches x = 2.
    EXPECT_EQ(DrawImageRotated(-20, 100, 1.0, 0, square, 1, 0), 0);
    Pixels screen = Screen();
    // Nothing covered with a zero angle shows the square is clipped rather than pulled onto the
    // screen.
    EXPECT_EQ(Covered(screen).count, 0);
    EXPECT_EQ(DrawImageRotated(-20, 100, 1.0, M_PI / 4, square, 1, 0), 0);
    screen = Screen();
    Coverage covered = Covered(screen, Red);
    EXPECT_GT(covered.count, 0);
    // Only the turned corner enters: it must start at column 0 and reach no farther than column 3,
    // its tip standing at about -20 + 16 × √2 ≈ 2.6.
    EXPECT_EQ(covered.left, 0);
    EXPECT_LE(covered.right, 3);
    // The corner points straight right, so the ink is centred vertically on the square's centre at
    // y = 100.
    EXPECT_NEAR((covered.top + covered.bottom) / 2.0, 100, 1.5);
}

TEST_F(DrawTest, FloatPositionsRoundToTheNearestPixel)
{
    ImageHandle red = Load("red.png", SolidPixels(2, 2, Red));
    struct Case {
        float x, y;
        int left, top;
    };
    // Each case gives the top-left pixel the float position should round to: 10.4 goes to 10 and
    // 20.6 to 21, the halves 10.5 and 19.5 go to 11 and 20, and -0.6 goes to -1 while -0.4 goes to
    // 0.
    const Case cases[] = {{10.0f, 20.0f, 10, 20}, {10.4f, 20.6f, 10, 21}, {10.5f, 19.5f, 11, 20}, {-0.6f, -0.4f, -1, 0}};
    for (const Case& c : cases) {
        ClearDrawTarget();
        EXPECT_EQ(DrawImageAt(c.x, c.y, red, 1), 0);
        Pixels screen = Screen();
        Coverage covered = Covered(screen);
        // A negative rounded position puts the image's first column off screen, so the visible ink
        // starts at 0; for -0.6 only column 0 of the 2-pixel image shows, and right = -1 + 1 = 0.
        EXPECT_EQ(covered.left, std::max(c.left, 0)) << c.x;
        EXPECT_EQ(covered.top, std::max(c.top, 0)) << c.y;
        // right and bottom are inclusive, so a 2x2 image spans left to left + 1.
        EXPECT_EQ(covered.right, c.left + 1) << c.x;
        EXPECT_EQ(covered.bottom, c.top + 1) << c.y;
    }
}

// Each case draws a 2x1 image over white: the pixel under test, then an
// opaque blue one that shows the draw happened.
TEST_F(DrawTest, TransparencyFollowsAlphaOrBlackKey)
{
    ImageHandle white = Load("white.png", SolidPixels(8, 8, White));
    struct Case {
        const char* what;
        int colorType;
        int bitDepth;
        uint32_t pixel;
        int transparent;
        uint32_t expected;
    };
    // Expected values are what lands on the white backdrop: flag 1 honours alpha and, for images
    // without any alpha, keys out pure black only; flag 0 draws the pixel opaque in its colour.
    // Half-alpha red with flag 1 gives 0xFFFF7F7F, green and blue each being 255 × 127 / 255 =
    // 127.
    const Case cases[] = {
        {"alpha 0, flag 1", PNG_COLOR_TYPE_RGBA, 8, 0x0000FF00, 1, White},
        {"alpha 0, flag 0", PNG_COLOR_TYPE_RGBA, 8, 0x0000FF00, 0, Green},
        {"half alpha, flag 1", PNG_COLOR_TYPE_RGBA, 8, 0x80FF0000, 1, 0xFFFF7F7F},
        {"half alpha, flag 0", PNG_COLOR_TYPE_RGBA, 8, 0x80FF0000, 0, Red},
        {"opaque black with alpha", PNG_COLOR_TYPE_RGBA, 8, Black, 1, Black},
        {"grey alpha 0", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 0x00808080, 1, White},
        {"palette tRNS 0", PNG_COLOR_TYPE_PALETTE, 8, 0x00FF0000, 1, White},
        {"palette tRNS, opaque black", PNG_COLOR_TYPE_PALETTE, 8, Black, 1, Black},
        {"RGB black, flag 1", PNG_COLOR_TYPE_RGB, 8, Black, 1, White},
        {"RGB black, flag 0", PNG_COLOR_TYPE_RGB, 8, Black, 0, Black},
        {"RGB near black", PNG_COLOR_TYPE_RGB, 8, 0xFF010101, 1, 0xFF010101},
        {"16-bit RGB black", PNG_COLOR_TYPE_RGB, 16, Black, 1, White},
        {"grey black", PNG_COLOR_TYPE_GRAY, 8, Black, 1, White},
        {"palette black without tRNS", PNG_COLOR_TYPE_PALETTE, 8, Black, 1, White},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Grey types cannot hold blue, so their marker pixel is white instead;
        // PNG_COLOR_MASK_COLOR is set for the RGB, RGBA and palette types.
        Pixels pixels = SolidPixels(2, 1, c.colorType & PNG_COLOR_MASK_COLOR ? Blue : White);
        pixels.at(0, 0) = c.pixel;
        // The palette case with an opaque black needs some transparent entry.
        if (std::string(c.what) == "palette tRNS, opaque black") {
            // This overwrites the blue marker, so in this case the second pixel is the transparent
            // entry.
            pixels.at(1, 0) = 0x00000000;
        }
        // Each case writes its own file name, so every case loads the file it just wrote.
        std::string name = "case" + std::to_string(index++) + ".png";
        ASSERT_TRUE(WritePng(PathOf(name), pixels, c.colorType, c.bitDepth));
        ImageHandle image = LoadImage(PathOf(name).c_str(), 0);
        ASSERT_NE(image, -1);
        ClearDrawTarget();
        // The white square goes down first so that a skipped pixel shows white, not the cleared
        // black.
        DrawImage(100, 100, white, 0);
        EXPECT_EQ(DrawImage(100, 100, image, c.transparent), 0);
        Pixels screen = Screen();
        // A tolerance of 2 per byte allows for rounding in the half-alpha blend.
        EXPECT_TRUE(Near(screen.at(100, 100), c.expected, 2))
            << std::hex << screen.at(100, 100) << " expected " << c.expected;
    }
}

TEST_F(DrawTest, BrightnessScalesEveryLaterDraw)
{
    ImageHandle image = Load("orange.png", SolidPixels(4, 4, 0xFFC86432));
    // Brightness (128, 255, 0) halves red, keeps green and drops blue: 0xC86432 is (200, 100, 50),
    // giving 200 × 128 / 255 ≈ 100 = 0x64, 100 = 0x64 and 0, hence 0xFF646400 below.
    EXPECT_EQ(SetDrawBrightness(128, 255, 0), 0);
    DrawImage(10, 10, image, 1);
    DrawImageRect(20, 10, 0, 0, 4, 4, image, 0, 0);
    DrawImageRotated(32, 12, 1.0, 0.5, image, 1, 0);
    // The line takes the same colour as the image, so all four draw calls must come out equal.
    DrawLine(0, 30, 10, 30, MakeColor(200, 100, 50), 1);
    EXPECT_EQ(SetDrawBrightness(255, 255, 255), 0);
    DrawImage(40, 10, image, 1);
    Pixels screen = Screen();
    // Columns 11, 21 and 32 at row 12 fall inside the plain, rectangle and rotated draws; column 5
    // at row 30 lies on the line.
    for (int x : {11, 21, 32, 5}) {
        int y = x == 5 ? 30 : 12;
        EXPECT_TRUE(Near(screen.at(x, y), 0xFF646400, 1)) << x << ": " << std::hex << screen.at(x, y);
    }
    // Drawn after brightness is back at 255, the image keeps its exact colour.
    EXPECT_EQ(screen.at(41, 11), 0xFFC86432u);
}

// The image is an arm from the centre to the right edge; the centroid of
// its drawn pixels tells where it points.
TEST_F(DrawTest, PositiveAnglesTurnClockwise)
{
    Pixels arm = SolidPixels(32, 32, 0);
    for (int x = 16; x < 32; ++x) {
        // The arm fills rows 15 and 16 from the centre column 16 to the edge, so unturned its
        // pixel centres average 8 to the right of the centre and 0 vertically: x offsets 0.5 to
        // 15.5, y offsets -0.5 and 0.5.
        arm.at(x, 15) = arm.at(x, 16) = Red;
    }
    ImageHandle image = Load("arm.png", arm);
    struct Case {
        double angle;
        int mirror;
        int dx, dy;  // direction the arm should point
    };
    // Screen y grows downward, so a positive quarter turn pointing the arm down (dy = 1) is
    // clockwise on screen; mirror with no turn points the arm left.
    const Case cases[] = {
        {0, 0, 1, 0},
        {M_PI / 2, 0, 0, 1},
        {-M_PI / 2, 0, 0, -1},
        {M_PI, 0, -1, 0},
        {0, 1, -1, 0},
    };
    for (const Case& c : cases) {
        ClearDrawTarget();
        EXPECT_EQ(DrawImageRotated(100, 100, 1.0, c.angle, image, 1, c.mirror), 0);
        Pixels screen = Screen();
        double sumX = 0, sumY = 0;
        int count = 0;
        for (int y = 60; y < 140; ++y) {
            for (int x = 60; x < 140; ++x) {
                if (screen.at(x, y) == Red) {
                    // Adding 0.5 measures from pixel centres, matching the 8-pixel average worked
                    // out for the unturned arm.
                    sumX += x - 100 + 0.5, sumY += y - 100 + 0.5, ++count;
                }
            }
        }
        // The arm has 32 pixels; 20 or fewer red ones would leave the averages meaningless.
        ASSERT_GT(count, 20) << c.angle;
        EXPECT_NEAR(sumX / count, c.dx * 8.0, 1.5) << "angle " << c.angle << " mirror " << c.mirror;
        EXPECT_NEAR(sumY / count, c.dy * 8.0, 1.5) << "angle " << c.angle << " mirror " << c.mirror;
        // Every covered pixel must be red: no blended or stray pixels may appear around the turned
        // arm.
        EXPECT_EQ(Covered(screen).count, count);
    }
}

TEST_F(DrawTest, HalfScaleCellCoversHalfItsSizeAboutTheCentre)
{
    Pixels sheet = SolidPixels(64, 32, Blue);
    for (int y = 0; y < 32; ++y) {
        for (int x = 32; x < 64; ++x) {
            sheet.at(x, y) = Green;
        }
    }
    ASSERT_TRUE(WritePng(PathOf("sheet.png"), sheet));
    ImageHandle cells[2] = {-1, -1};
    // Cuts two 32x32 cells from a sheet two across and one down; cells[1] is the right, green
    // half.
    ASSERT_EQ(LoadImageCells(PathOf("sheet.png").c_str(), 2, 2, 1, 32, 32, cells, 0), 0);
    EXPECT_EQ(DrawImageRotated(100, 100, 0.5, 0, cells[1], 1, 0), 0);
    Pixels screen = Screen();
    Coverage covered = Covered(screen);
    // At scale 0.5 the 32-pixel cell becomes 16 pixels centred on (100, 100): from 100 - 8 = 92 to
    // 92 + 15 = 107, and 16 × 16 = 256 pixels.
    EXPECT_EQ(covered.left, 92);
    EXPECT_EQ(covered.top, 92);
    EXPECT_EQ(covered.right, 107);
    EXPECT_EQ(covered.bottom, 107);
    EXPECT_EQ(covered.count, 256);
    // All 256 pixels are green, so the cell came from the right half and none of the blue left
    // half leaked in.
    EXPECT_EQ(Covered(screen, Green).count, 256);
}

TEST_F(DrawTest, CellsAreCutRowMajor)
{
    const uint32_t colours[4] = {Red, Green, Blue, White};
    Pixels sheet = SolidPixels(20, 20, 0);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            // (y / 10) * 2 + x / 10 numbers the 10x10 quarters row by row: red and green on top,
            // blue and white below.
            sheet.at(x, y) = colours[(y / 10) * 2 + x / 10];
        }
    }
    ASSERT_TRUE(WritePng(PathOf("grid.png"), sheet));
    ImageHandle cells[4] = {-1, -1, -1, -1};
    // Three cells from a two-by-two grid: a row-major cut gives red, green and blue and leaves the
    // white quarter out.
    ASSERT_EQ(LoadImageCells(PathOf("grid.png").c_str(), 3, 2, 2, 10, 10, cells, 0), 0);
    EXPECT_EQ(cells[3], -1);  // only cellCount slots are written
    for (int i = 0; i < 3; ++i) {
        int width = 0, height = 0;
        EXPECT_EQ(GetImageSize(cells[i], &width, &height), 0);
        EXPECT_EQ(width, 10);
        EXPECT_EQ(height, 10);
        DrawImage(100 + 20 * i, 50, cells[i], 0);
    }
    Pixels screen = Screen();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(screen.at(100 + 20 * i, 50), colours[i]) << i;
        // The cell's pixel at offset 9 has its colour and the one at offset 10 is black, so each
        // cell is exactly 10 wide.
        EXPECT_EQ(screen.at(109 + 20 * i, 59), colours[i]) << i;
        EXPECT_EQ(screen.at(110 + 20 * i, 59), Black) << i;
    }
}

TEST_F(DrawTest, ImageRectChangesOnlyTheDestinationRectangle)
{
    Pixels pattern = Pattern();
    ImageHandle image = Load("pattern.png", pattern);
    struct Case {
        const char* what;
        int srcX, srcY, width, height, mirror;
        int left, top, right, bottom;  // changed area; right < left: nothing
        int firstSourceX;              // source column shown at `left`
    };
    // A mirrored part shows the source's last column first: 8 + 10 - 1 = 17. A part past the right
    // edge keeps only columns 28 to 31, four columns landing at 50 to 53, or at 56 to 59 when
    // mirrored, because the missing columns fill the left of the flipped rectangle. A part from -4
    // keeps source columns 0 to 3, shifted four right to 54 to 57.
    const Case cases[] = {
        {"inside", 8, 4, 10, 6, 0, 50, 60, 59, 65, 8},
        {"mirrored", 8, 4, 10, 6, 1, 50, 60, 59, 65, 17},
        {"height 0", 8, 4, 10, 0, 0, 0, 0, -1, -1, 0},
        {"width 0", 8, 4, 0, 6, 0, 0, 0, -1, -1, 0},
        {"past the right edge", 28, 0, 10, 2, 0, 50, 60, 53, 61, 28},
        {"past the right edge, mirrored", 28, 0, 10, 2, 1, 56, 60, 59, 61, 31},
        {"before the left edge", -4, 0, 8, 2, 0, 54, 60, 57, 61, 0},
        {"wholly outside", 40, 0, 8, 2, 0, 0, 0, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearDrawTarget();
        EXPECT_EQ(DrawImageRect(50, 60, c.srcX, c.srcY, c.width, c.height, image, 0, c.mirror), 0);
        Pixels screen = Screen();
        Coverage covered = Covered(screen);
        if (c.right < c.left) {
            EXPECT_EQ(covered.count, 0);
            continue;
        }
        EXPECT_EQ(covered.left, c.left);
        EXPECT_EQ(covered.top, c.top);
        EXPECT_EQ(covered.right, c.right);
        EXPECT_EQ(covered.bottom, c.bottom);
        EXPECT_EQ(covered.count, (c.right - c.left + 1) * (c.bottom - c.top + 1));
        // sourceTop is the source row shown on the top row, clamped at 0 as the left edge is.
        int sourceTop = std::max(c.srcY, 0);
        int step = c.mirror ? -1 : 1;
        for (int x = c.left; x <= c.right; ++x) {
            // Only the top row is compared, column by column; mirrored parts walk the source
            // backwards.
            EXPECT_EQ(screen.at(x, c.top), pattern.at(c.firstSourceX + step * (x - c.left), sourceTop)) << x;
        }
    }
}

TEST_F(DrawTest, TextAppearsInTheAskedColourInsideItsBox)
{
    // MakeColor packs red, green and blue as 0x00RRGGBB with no alpha byte.
    EXPECT_EQ(MakeColor(1, 2, 3), 0x010203u);
    struct Case {
        int size;
        Color color;
        uint32_t argb;
    };
    const Case cases[] = {{16, MakeColor(255, 0, 0), Red}, {16, MakeColor(0, 255, 0), Green}, {42, MakeColor(255, 255, 0), 0xFFFFFF00}};
    for (const Case& c : cases) {
        ClearDrawTarget();
        EXPECT_EQ(SetFontSize(c.size), 0);
        EXPECT_EQ(DrawFormattedText(100, 200, c.color, "%d:%02d", 3, 7), 0);  // "3:07"
        Pixels screen = Screen();
        Coverage all = Covered(screen);
        Coverage inColour = Covered(screen, c.argb);
        // More ink pixels than the point size rules out a draw that put down only a few stray
        // pixels.
        EXPECT_GT(inColour.count, c.size) << c.size;
        // With no smoothing every ink pixel is exactly the asked colour, so the two counts must
        // match.
        EXPECT_EQ(all.count, inColour.count) << "only the asked colour, no smoothing";
        EXPECT_GE(all.left, 100);
        EXPECT_GE(all.top, 200);
        // Four characters, each at most one size wide, and one and a half sizes of height bound
        // the box; at size 16 that is x 100 to 164 and y 200 to 224.
        EXPECT_LE(all.right, 100 + 4 * c.size);
        EXPECT_LE(all.bottom, 200 + c.size * 3 / 2);
        EXPECT_GT(all.bottom - all.top, c.size / 2) << c.size;
    }
    // A size of 0 is refused with -1.
    EXPECT_EQ(SetFontSize(0), -1);
}

// A text's (x, y) is the top-left of its cell in a font with IPAGothic's
// metrics, for which the game is laid out: at the sizes and in the texts the
// game draws, the first row of ink stands within a pixel of IPAGothic's, and
// so does the first column. IPAGothic's numbers are measured by
// tools/assets/text_position.py.
TEST_F(DrawTest, TextStandsWhereIPAGothicPutsIt)
{
    struct Case {
        int size;
        const char* text;
        int row, column;  // IPAGothic's first ink from the cell's top-left
    };
    // Each row and column is where IPAGothic puts the first ink relative to (100, 200); a lone
    // colon at 42 starts far from the cell's corner, 15 rows down and 8 columns in.
    const Case cases[] = {
        {16, "00000000", 3, 1},
        {16, "0123456789", 3, 1},
        {42, "2:59:98", 5, 2},
        {42, "0123456789", 5, 2},
        {42, ":", 15, 8},
    };
    for (const Case& c : cases) {
        ClearDrawTarget();
        SetFontSize(c.size);
        EXPECT_EQ(DrawFormattedText(100, 200, MakeColor(255, 255, 255), "%s", c.text), 0);
        Pixels screen = Screen();
        Coverage ink = Covered(screen);
        // A tolerance of one pixel in each direction.
        EXPECT_NEAR(ink.top - 200, c.row, 1) << c.size << " " << c.text;
        EXPECT_NEAR(ink.left - 100, c.column, 1) << c.size << " " << c.text;
    }
    // Sets size 16 back so later tests start from the same size.
    SetFontSize(16);
}

// More texts than the cache holds: entries are dropped and made again, and
// every draw still shows its own text. (The "エ" keeps them whole texts;
// printable ASCII is put together from glyphs.)
TEST_F(DrawTest, TextStaysRightPastTheCacheSize)
{
    auto drawNumber = [&](int number) {
        ClearDrawTarget();
        DrawFormattedText(10, 10, MakeColor(255, 255, 255), "%d\u30a8", number);
        // Returns a copy of the whole screen so that draws can be compared with each other.
        return Screen().argb;
    };
    const std::vector<uint32_t> first = drawNumber(1000);
    std::vector<uint32_t> previous = first;
    for (int number = 1001; number < 1100; ++number) {
        std::vector<uint32_t> shown = drawNumber(number);
        // Each number must look different from the one before; a stale text shown for a new number
        // would fail here.
        ASSERT_NE(shown, previous) << number;
        previous = shown;
    }
    // After about a hundred other texts, 1000 drawn again must match its first draw exactly.
    EXPECT_EQ(drawNumber(1000), first);
}

// The reference: the text rendered whole by SDL_ttf in the kit's font, its
// ink where the rendering is opaque.
static Pixels RenderedWhole(const char* text, int size, uint32_t argb)
{
    // An empty 0x0 picture stands for any failure; the caller rejects it through its width check.
    Pixels none = SolidPixels(0, 0, 0);
    if (TTF_Init() != 0) {
        return none;
    }
    TTF_Font* font = KitOpenFont(size);
    if (!font) {
        return none;
    }
    // Mono hinting with Solid rendering gives pixels that are either full ink or transparent, with
    // no blended edge.
    TTF_SetFontHinting(font, TTF_HINTING_MONO);
    SDL_Color ink = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), 255};
    SDL_Surface* solid = TTF_RenderUTF8_Solid(font, text, ink);
    // The Solid surface is 8-bit palettized; converting it to ARGB8888 lets each pixel be read as
    // one 32-bit value.
    SDL_Surface* converted = solid ? SDL_ConvertSurfaceFormat(solid, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
    Pixels whole = converted ? SolidPixels(converted->w, converted->h, 0) : none;
    for (int y = 0; y < whole.height; ++y) {
        for (int x = 0; x < whole.width; ++x) {
            // pitch is in bytes, so the row start is found on a byte pointer before indexing the
            // row's pixels.
            whole.at(x, y) = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(converted->pixels) +
                                                         size_t(y) * converted->pitch)[x];
        }
    }
    // SDL_FreeSurface accepts null, so a failed render or conversion needs no separate path.
    SDL_FreeSurface(converted);
    SDL_FreeSurface(solid);
    TTF_CloseFont(font);
    TTF_Quit();
    return whole;
}

// Texts of printable ASCII are put together from glyphs; the pixels must be
// those of the text rendered whole, neighbours and spacing included.
TEST_F(DrawTest, TextFromGlyphsMatchesTheWholeText)
{
    struct Case {
        const char* text;
        int size;
        uint32_t argb;
    };
    const Case cases[] = {{"00123450", 16, White}, {"2:59:38", 42, Red}, {"Wave 7: ok!", 16, Green}, {"1", 42, White}, {"11:11", 16, 0xFF804020}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Pixels whole = RenderedWhole(c.text, c.size, c.argb);
        ASSERT_GT(whole.width, 0);
        ClearDrawTarget();
        SetFontSize(c.size);
        // Twice: the first draw renders the glyphs, the second uses them.
        for (int draw = 0; draw < 2; ++draw) {
            // Masking off the alpha turns the ARGB value into the 0x00RRGGBB form that MakeColor
            // makes.
            EXPECT_EQ(DrawFormattedText(30, 40, c.argb & 0xFFFFFF, "%s", c.text), 0);
        }
        Pixels screen = Screen();
        int wrong = 0;
        for (int y = 0; y < ScreenHeight; ++y) {
            for (int x = 0; x < ScreenWidth; ++x) {
                // The reference's top-left sits at the draw position (30, 40).
                bool inside = x >= 30 && x < 30 + whole.width && y >= 40 && y < 40 + whole.height;
                uint32_t source = inside ? whole.at(x - 30, y - 40) : 0;
                // Over the whole screen, each pixel must be the reference where the reference is
                // opaque and black everywhere else, so misplaced, missing or extra ink and wrong
                // spacing all count as wrong.
                wrong += screen.at(x, y) != (source >> 24 == 0xFF ? source : Black);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    SetFontSize(16);
}

// A transparent image is copied as opaque and blended parts, leaving its
// clear parts out: every pixel must come out as one blend of the whole
// image would make it, whatever part of the image is drawn and wherever.
TEST_F(DrawTest, TransparentImagesKeepTheirPixelsWhateverTheirParts)
{
    // Bands: the upper rows opaque | clear | half red | opaque, the lower
    // rows clear | clear | half red | opaque.
    Pixels banded = SolidPixels(40, 12, 0);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 40; ++x) {
            // x * 6 and y * 20 stay below 256, and the fixed blue 0x30 keeps every opaque pixel
            // off pure black.
            uint32_t colour = 0xFF000000u | uint32_t(x * 6) << 16 | uint32_t(y * 20) << 8 | 0x30;
            // Columns 0 to 9 are opaque only in the upper six rows; the half-red band is
            // 0x80FF0000 on every row.
            banded.at(x, y) = x < 10 ? (y < 6 ? colour : 0) : x < 20 ? 0
                                                          : x < 30   ? 0x80FF0000u
                                                                     : colour;
        }
    }
    // A checkerboard has too many parts; it is drawn as one blended box.
    Pixels checkered = SolidPixels(24, 24, 0);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            // The squares are 2x2 and alternate; filled squares are opaque green except where (x +
            // y) is a multiple of 3, which get white at alpha 0x40.
            if ((x / 2 + y / 2) % 2) {
                checkered.at(x, y) = (x + y) % 3 ? 0xFF20C040u : 0x40FFFFFFu;
            }
        }
    }
    Pixels backdrop = SolidPixels(ScreenWidth, 80, 0);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            // Red and blue stay at 0xE0 and green steps by 7 per column, wrapping at 256, so every
            // pixel under a blend is known from its column.
            backdrop.at(x, y) = 0xFF000000u | uint32_t(x * 7 % 256) << 8 | 0xE0E000E0u;
        }
    }
    ImageHandle images[2] = {Load("banded.png", banded), Load("checkered.png", checkered)};
    // Saved as RGB, the backdrop has no alpha and is drawn opaque with flag 0.
    ImageHandle back = Load("backdrop.png", backdrop, PNG_COLOR_TYPE_RGB);
    Pixels* sources[2] = {&banded, &checkered};

    struct Case {
        const char* what;
        int image;
        int brightness;
        int destX, destY;               // where the source rectangle's corner lands
        int srcX, srcY, width, height;  // the part drawn
        int call;                       // 0 DrawImage, 1 DrawImageAt (x + 0.4, y - 0.3), 2 DrawImageRect
    };
    const Case cases[] = {
        {"whole", 0, 255, 10, 10, 0, 0, 40, 12, 0},
        {"float position", 0, 255, 100, 20, 0, 0, 40, 12, 1},
        {"part across the bands", 0, 255, 200, 30, 5, 3, 30, 6, 2},
        {"left edge", 0, 255, -15, 40, 0, 0, 40, 12, 0},
        {"dimmed", 0, 128, 300, 10, 0, 0, 40, 12, 0},
        {"one blended box", 1, 255, 400, 10, 0, 0, 24, 24, 0},
        {"part of the box, dimmed", 1, 192, 500, 30, 3, 5, 15, 11, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearDrawTarget();
        DrawImage(0, 0, back, 0);
        SetDrawBrightness(c.brightness, c.brightness, c.brightness);
        ImageHandle image = images[c.image];
        // The float offsets 0.4 and -0.3 round back to destX and destY, so the expected pixels are
        // the same for all three calls.
        int drawn = c.call == 0   ? DrawImage(c.destX, c.destY, image, 1)
                    : c.call == 1 ? DrawImageAt(c.destX + 0.4f, c.destY - 0.3f, image, 1)
                                  : DrawImageRect(c.destX, c.destY, c.srcX, c.srcY, c.width, c.height, image, 1, 0);
        EXPECT_EQ(drawn, 0);
        // Brightness goes back to full before the checks, so the next case starts undimmed
        // whatever this one asserts.
        SetDrawBrightness(255, 255, 255);
        Pixels screen = Screen();
        int wrong = 0;
        for (int y = 0; y < 80; ++y) {
            for (int x = 0; x < ScreenWidth; ++x) {
                // Maps each screen pixel to the source pixel it would show; pixels outside the
                // drawn part expect the backdrop alone.
                int sx = x - c.destX + c.srcX, sy = y - c.destY + c.srcY;
                bool inside = sx >= c.srcX && sx < c.srcX + c.width && sy >= c.srcY && sy < c.srcY + c.height;
                uint32_t under = backdrop.at(x, y), expected = under;
                uint32_t source = inside ? sources[c.image]->at(sx, sy) : 0;
                int alpha = int(source >> 24);
                if (alpha > 0) {
                    expected = 0xFF000000u;
                    for (int shift = 0; shift < 24; shift += 8) {
                        // Each source byte is dimmed by brightness first, then blended with the
                        // backdrop: half red (255 at alpha 128) over backdrop red 0xE0 gives (255
                        // × 128 + 224 × 127) / 255 = 239.
                        int s = int(source >> shift & 0xFF) * c.brightness / 255, d = int(under >> shift & 0xFF);
                        expected |= uint32_t((s * alpha + d * (255 - alpha)) / 255) << shift;
                    }
                }
                // Opaque and clear pixels exactly; half-covered ones within rounding.
                wrong += !Near(screen.at(x, y), expected, alpha == 0 ? 0 : alpha == 255 ? 1
                                                                                        : 2);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(DrawTest, LinesCoverTheirPixels)
{
    struct Case {
        int x1, y1, x2, y2, thickness;
        int left, top, right, bottom, count;
    };
    // Both end points are drawn, so 10 to 20 covers 11 pixels; the vertical line to 480 is clipped
    // at row 479, giving 480; thickness 3 adds one row on each side, 11 × 3 = 33.
    const Case cases[] = {
        {10, 10, 20, 10, 1, 10, 10, 20, 10, 11},
        {16, 0, 16, 480, 1, 16, 0, 16, 479, 480},
        {0, 0, 9, 9, 1, 0, 0, 9, 9, 10},
        {10, 10, 20, 10, 3, 10, 9, 20, 11, 33},
    };
    for (const Case& c : cases) {
        ClearDrawTarget();
        EXPECT_EQ(DrawLine(c.x1, c.y1, c.x2, c.y2, MakeColor(255, 255, 0), c.thickness), 0);
        Pixels screen = Screen();
        Coverage covered = Covered(screen, 0xFFFFFF00);
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2 << " t"
                                        << c.thickness);
        EXPECT_EQ(covered.left, c.left);
        EXPECT_EQ(covered.top, c.top);
        EXPECT_EQ(covered.right, c.right);
        EXPECT_EQ(covered.bottom, c.bottom);
        EXPECT_EQ(covered.count, c.count);
        // The total must equal the yellow count, so no other shade is drawn beside the line.
        EXPECT_EQ(Covered(screen).count, c.count);
    }
}

TEST_F(DrawTest, BackBufferKeepsThePresentedFrameUntilCleared)
{
    ImageHandle red = Load("red.png", SolidPixels(4, 4, Red));
    DrawImage(5, 5, red, 0);
    // Presenting a frame leaves the back buffer as it was, and so does processing messages; only
    // ClearDrawTarget empties it.
    EXPECT_EQ(PresentFrame(), 0);
    EXPECT_EQ(Screen().at(5, 5), Red);
    EXPECT_EQ(ProcessMessages(), 0);
    EXPECT_EQ(ClearDrawTarget(), 0);
    Pixels screen = Screen();
    EXPECT_EQ(Covered(screen).count, 0);
}

TEST_F(DrawTest, SavedBackBufferLoadsBackAsTheSamePicture)
{
    ImageHandle pattern = Load("pattern.png", Pattern());
    // At (600, 440) the 32x32 pattern ends at (631, 471), wholly on screen, so every one of its
    // distinct pixels must survive the save and the load.
    DrawImage(600, 440, pattern, 0);
    DrawFormattedText(10, 10, MakeColor(0, 255, 255), "saved");
    Pixels before = Screen();
    ASSERT_EQ(KitSaveBackBuffer(PathOf("frame.png").c_str()), 0);
    ImageHandle saved = LoadImage(PathOf("frame.png").c_str(), 0);
    ASSERT_NE(saved, -1);
    ClearDrawTarget();
    DrawImage(0, 0, saved, 0);
    // The saved picture drawn at the origin must reproduce the screen exactly, text included.
    EXPECT_EQ(Screen().argb, before.argb);
    // A path in a folder that does not exist is refused with -1.
    EXPECT_EQ(KitSaveBackBuffer(PathOf("no-such-folder/frame.png").c_str()), -1);
}

// A write that fails part way leaves no half picture behind, and what is
// removed then is only ever a plain file: a device stays where it is.
TEST_F(DrawTest, FailedSaveLeavesNoHalfPicture)
{
    std::string path = PathOf("cut-short.png");
    // The size limit is set in a child process so that the test process itself can go on writing
    // files.
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Files may grow to 100 bytes; past that a write fails with EFBIG.
        rlimit limit = {100, 100};
        // Ignoring SIGXFSZ makes an over-limit write fail with an error instead of ending the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        bool failed = setrlimit(RLIMIT_FSIZE, &limit) == 0 && KitSaveBackBuffer(path.c_str()) == -1;
        // The child exits with 0 only when the save reported failure and no file remains at the
        // path.
        _exit(failed && access(path.c_str(), F_OK) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a failed save left " << path;

    struct stat device;
    // /dev/full is a character device on which every write fails; the check runs only where it
    // exists.
    if (stat("/dev/full", &device) == 0 && S_ISCHR(device.st_mode)) {
        EXPECT_EQ(KitSaveBackBuffer("/dev/full"), -1);
        EXPECT_EQ(stat("/dev/full", &device), 0);
        // After the failed save the path must still be the same kind of device, not removed or
        // replaced by a plain file.
        EXPECT_TRUE(S_ISCHR(device.st_mode));
    }
}

TEST_F(DrawTest, BadHandlesDrawNothing)
{
    ImageHandle red = Load("red.png", SolidPixels(4, 4, Red));
    // Covers -1, 0, 1, the handle just past the loaded one and the largest int; each call must
    // refuse each of them with -1.
    for (ImageHandle bad : {-1, 0, 1, red + 1, 0x7FFFFFFF}) {
        int width = 0, height = 0;
        EXPECT_EQ(GetImageSize(bad, &width, &height), -1) << bad;
        EXPECT_EQ(DrawImage(0, 0, bad, 1), -1) << bad;
        EXPECT_EQ(DrawImageAt(0, 0, bad, 1), -1) << bad;
        EXPECT_EQ(DrawImageRect(0, 0, 0, 0, 4, 4, bad, 1, 0), -1) << bad;
        EXPECT_EQ(DrawImageRotated(10, 10, 1.0, 0.0, bad, 1, 0), -1) << bad;
    }
    Pixels screen = Screen();
    // None of the refused draws may touch the screen.
    EXPECT_EQ(Covered(screen).count, 0);
}
