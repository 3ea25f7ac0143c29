// The kit's own turning of cells: its sine and cosine, and its pixels
// against those of SDL's software renderer where that renderer is the
// reference (x86-64, whose frames the kit keeps on every platform).
#include <SDL.h>

#include <cmath>
#include <cstring>
#include <random>

#include "headless_kit.h"
#include "kit/turn.h"

using TurnTest = HeadlessKit;

// Every radian value DrawImageRotated turns by comes from a float angle.
TEST(TurnSine, WithinAnUlpOfTheLibraryAndTheSameInFixedPoint)
{
    // A fixed seed gives the same 200000 angles on every run.
    std::mt19937 random(21);
    std::uniform_real_distribution<float> spread(-40.0f, 40.0f);
    // Exact quarter turns, a tiny value, a small negative value and ±1e5 test range reduction at
    // its edges.
    std::vector<double> angles = {0, 1e-300, -1e-9, M_PI / 4, M_PI / 2, M_PI, 3 * M_PI / 2, 2 * M_PI, 1e5, -1e5};
    for (int degrees = -720; degrees <= 720; degrees += 15) {
        angles.push_back(degrees * (M_PI / 180.0));
    }
    for (int i = 0; i < 200000; ++i) {
        // Each float value is scaled to degrees and back, so the angles carry the rounding of that
        // round trip.
        double turned = double(spread(random)) * (180.0 / M_PI);
        angles.push_back(turned * (M_PI / 180.0));
    }
    int fixedDiffers = 0, farOff = 0;
    for (double a : angles) {
        double pairs[2][2] = {{KitSin(a), std::sin(a)}, {KitCos(a), std::cos(a)}};
        for (auto& [ours, library] : pairs) {
            // nextafter minus |library| is one ulp at the library's value; a result further away
            // than that counts as far off.
            farOff += std::fabs(ours - library) > std::nextafter(std::fabs(library), INFINITY) - std::fabs(library);
            // Both values are truncated to 16.16 fixed point and must agree there too; 0.5 becomes
            // 32768.
            fixedDiffers += int(ours * 65536.0) != int(library * 65536.0);
        }
    }
    EXPECT_EQ(farOff, 0);
    EXPECT_EQ(fixedDiffers, 0);
    // Non-finite input must give NaN.
    EXPECT_TRUE(std::isnan(KitSin(INFINITY)) && std::isnan(KitCos(NAN)));
}

TEST_F(TurnTest, CellsMatchTheSoftwareRendererOnX8664)
{
#if !defined(__x86_64__) && !defined(_M_X64)
    GTEST_SKIP() << "SDL's software renderer blends with rounding of its own on this CPU";
#endif
    // A cell with every alpha level, on a backdrop whose every pixel differs.
    constexpr int Side = 37;
    Pixels sheet = SolidPixels(Side * 2, Side, 0);
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
            // The alpha (7x + 5y) mod 256 runs through every level across the 37 × 37 cell: at x =
            // y = 36 it is 432 mod 256 = 176. The cell sits in the sheet's right half, and the
            // left half stays 0.
            uint32_t alpha = uint32_t(x * 7 + y * 5) % 256;
            sheet.at(Side + x, y) = alpha << 24 | uint32_t(x * 6 + 20) << 16 | uint32_t(y * 6) << 8 | 0x90;
        }
    }
    ASSERT_TRUE(WritePng(PathOf("sheet.png"), sheet));
    ImageHandle cells[2] = {-1, -1};
    ASSERT_EQ(LoadImageCells(PathOf("sheet.png").c_str(), 2, 2, 1, Side, Side, cells, 0), 0);
    Pixels backdrop = SolidPixels(ScreenWidth, ScreenHeight, 0);
    for (int y = 0; y < ScreenHeight; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            // Each backdrop pixel differs from its neighbours, so a wrong position or blend
            // changes the result.
            backdrop.at(x, y) = 0xFF000000u | uint32_t(x * 3 % 256) << 16 | uint32_t(y * 5 % 256) << 8 | uint32_t(x ^ y) % 256;
        }
    }
    ImageHandle back = Load("backdrop.png", backdrop, PNG_COLOR_TYPE_RGB);

    // The reference: SDL's software renderer drawing the cell into a surface.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, ScreenWidth, ScreenHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr);
    SDL_Texture* cell = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, Side, Side);
    std::vector<uint32_t> cellPixels(Side * Side);
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
            cellPixels[y * Side + x] = sheet.at(Side + x, y);
        }
    }
    SDL_UpdateTexture(cell, nullptr, cellPixels.data(), Side * 4);
    SDL_SetTextureBlendMode(cell, SDL_BLENDMODE_BLEND);

    struct Case {
        float x, y;
        double angle;
        int mirror;
    };
    // The cases cover half- and quarter-pixel positions, quarter turns, turns past a full circle
    // and cells partly off the screen.
    std::vector<Case> cases = {
        {100, 100, 0, 1},
        {100.5f, 100.25f, M_PI / 2, 0},
        {200, 100, M_PI, 1},
        {300, 100, -M_PI / 2, 0},
        {400, 100, 3 * M_PI / 2, 1},
        {500, 100, 1e-4, 0},
        {5.3f, 7.9f, 0.7, 0},
        {-10.6f, 200, 2.2, 1},
        {630.2f, 470.8f, -1.3, 0},
        {320, -15.5f, 12.5, 0},
        {100, 300, 0.05f + 0.03f, 0},
        {200, 300, M_PI / 4, 1},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> place(-30.0f, 670.0f), turn(-7.0f, 7.0f);
    for (int i = 0; i < 60; ++i) {
        // Every fifth random case is mirrored.
        cases.push_back({place(random), place(random) * 0.75f, turn(random), i % 5 == 0});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " angle " << c.angle << " mirror " << c.mirror);
        ClearDrawTarget();
        DrawImage(0, 0, back, 0);
        EXPECT_EQ(DrawImageRotated(c.x, c.y, 1.0, c.angle, cells[1], 1, c.mirror), 0);
        Pixels screen = Screen();

        memcpy(surface->pixels, backdrop.argb.data(), backdrop.argb.size() * 4);
        // The destination is centred on x, y. SDL takes the angle in degrees, and mirroring is a
        // horizontal flip.
        SDL_FRect destination = {c.x - Side / 2.0f, c.y - Side / 2.0f, float(Side), float(Side)};
        ASSERT_EQ(SDL_RenderCopyExF(renderer, cell, nullptr, &destination, c.angle * (180.0 / M_PI), nullptr,
                                    c.mirror ? SDL_FLIP_HORIZONTAL : SDL_FLIP_NONE),
                  0);
        SDL_RenderFlush(renderer);
        int differ = 0;
        for (int y = 0; y < ScreenHeight; ++y) {
            for (int x = 0; x < ScreenWidth; ++x) {
                // The surface's alpha byte is forced to opaque before comparing, as the screen
                // pixels are.
                uint32_t expected = static_cast<uint32_t*>(surface->pixels)[y * ScreenWidth + x] | 0xFF000000u;
                differ += screen.at(x, y) != expected;
            }
        }
        // Every pixel must match exactly.
        EXPECT_EQ(differ, 0);
    }
    SDL_DestroyTexture(cell);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}
