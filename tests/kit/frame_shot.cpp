// Draws one frame with every drawing operation of the kit, headless, and
// saves it as a PNG: the picture in docs/kit-frame.png comes from here.
// With --window the frame is drawn the same way in a real window, saved, and
// then shown until the window is closed (or for a minute); stdout says
// "renderer NAME" and "shown" once it is on screen, for picture_test.sh.
// Usage: kit_frame_shot OUTPUT.png [--window]
#include <SDL.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/kit_test_hooks.h"
#include "png_fixture.h"

// A ship-like arrow pointing up, with soft alpha at its outline.
static Pixels Arrow()
{
    Pixels p = SolidPixels(32, 32, 0x00000000);
    for (int y = 2; y < 30; ++y) {
        int half = (y - 2) / 2;
        for (int x = 16 - half; x < 16 + half; ++x) {
            bool edge = x == 16 - half || x == 16 + half - 1 || y == 29;
            p.at(x, y) = edge ? 0x80FFFFFF : (y < 16 ? 0xFF30C0FF : 0xFF2060C0);
        }
    }
    return p;
}

// No alpha channel: the black corners are transparent when drawn so.
static Pixels Ball()
{
    Pixels p = SolidPixels(32, 32, 0xFF000000);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            float dx = x - 15.5f, dy = y - 15.5f;
            if (dx * dx + dy * dy < 15 * 15) {
                p.at(x, y) = 0xFFE08020 + uint32_t(y * 3) * 0x100;
            }
        }
    }
    return p;
}

// A 2x2 sheet of numbered-looking cells in four colours.
static Pixels Sheet()
{
    const uint32_t colours[4] = {0xFFE04040, 0xFF40E040, 0xFF4040E0, 0xFFE0E040};
    Pixels p = SolidPixels(64, 64, 0x00000000);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            int cell = (y / 32) * 2 + x / 32, cx = x % 32, cy = y % 32;
            bool ring = cx >= 4 && cx < 28 && cy >= 4 && cy < 28 && !(cx >= 8 && cx < 24 && cy >= 8 && cy < 24);
            bool bars = cx >= 14 && cx < 18 && cy >= 10 && cy < 10 + 4 * (cell + 1);
            if (ring || bars) {
                p.at(x, y) = colours[cell];
            }
        }
    }
    return p;
}

// A tall striped picture for the scrolling rectangle copies.
static Pixels Stripes()
{
    Pixels p = SolidPixels(128, 256, 0);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 128; ++x) {
            p.at(x, y) = 0xFF000000 | uint32_t(((y / 16) % 2 ? 40 : 20) + x / 4) << 8 | uint32_t(60 + y / 4);
        }
    }
    return p;
}

// Presents the back buffer as drawn, frame after frame: nothing draws into
// it any more.
static void ShowUntilClosed()
{
    SDL_RendererInfo info = {};
    SDL_GetRendererInfo(KitVideo().renderer, &info);
    printf("renderer %s\n", info.name ? info.name : "?");
    for (int frame = 0; frame < 3600 && ProcessMessages() == 0; ++frame) {
        PresentFrame();
        if (frame == 10) {
            printf("shown\n");
        }
        fflush(stdout);
    }
}

int main(int argc, char** argv)
{
    const bool window = argc == 3 && strcmp(argv[2], "--window") == 0;
    if (argc != 2 && !window) {
        fprintf(stderr, "usage: kit_frame_shot OUTPUT.png [--window]\n");
        return 2;
    }
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kit-frame-shot-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto fixture = [&](const char* name, const Pixels& pixels, int colorType) {
        std::string path = (folder / name).string();
        WritePng(path, pixels, colorType);
        return path;
    };
    std::string arrowPath = fixture("arrow.png", Arrow(), PNG_COLOR_TYPE_RGBA);
    std::string ballPath = fixture("ball.png", Ball(), PNG_COLOR_TYPE_RGB);
    std::string sheetPath = fixture("sheet.png", Sheet(), PNG_COLOR_TYPE_RGBA);
    std::string stripesPath = fixture("stripes.png", Stripes(), PNG_COLOR_TYPE_RGB);

    KitSetHeadless(window ? 0 : 1);
    ChangeWindowMode(1);
    KitSetAudioEnabled(0);
    SetLogOutput(0);
    SetWindowTitle(("kit frame shot " + std::to_string(getpid())).c_str());
    if (InitKit() != 0 || SetDrawTarget(DrawTargetBackBuffer) != 0) {
        fprintf(stderr, "the kit did not start\n");
        return 1;
    }
    ImageHandle arrow = LoadImage(arrowPath.c_str(), 0);
    ImageHandle ball = LoadImage(ballPath.c_str(), 0);
    ImageHandle stripes = LoadImage(stripesPath.c_str(), 0);
    ImageHandle cells[4];
    int loaded = LoadImageCells(sheetPath.c_str(), 4, 2, 2, 32, 32, cells, 0);
    std::filesystem::remove_all(folder);
    if (arrow == -1 || ball == -1 || stripes == -1 || loaded != 0) {
        fprintf(stderr, "an image did not load\n");
        EndKit();
        return 1;
    }

    const Color white = MakeColor(255, 255, 255);
    const Color grey = MakeColor(160, 160, 160);
    ClearDrawTarget();

    // Rectangle copies: a scrolled column, as the play field draws it, and a
    // mirrored part.
    DrawImageRect(16, 40, 0, 96, 128, 160, stripes, 0, 0);
    DrawImageRect(16, 200, 0, 0, 128, 96, stripes, 0, 0);
    DrawImageRect(160, 40, 0, 0, 64, 64, stripes, 0, 1);
    DrawFormattedText(16, 16, grey, "DrawImageRect");

    // Whole images: alpha, black-keyed, each with and without transparency.
    DrawFormattedText(240, 16, grey, "DrawImage (flag 1 / 0)");
    DrawLine(236, 56, 460, 56, MakeColor(80, 80, 96), 40);  // a backing that shows what flag 0 covers
    DrawImage(240, 40, arrow, 1);
    DrawImage(280, 40, arrow, 0);
    DrawImage(330, 40, ball, 1);
    DrawImage(370, 40, ball, 0);
    DrawImageAt(420.4f, 40.6f, arrow, 1);

    // The four cells of a sheet, row-major.
    DrawFormattedText(240, 90, grey, "LoadImageCells");
    for (int i = 0; i < 4; ++i) {
        DrawImage(240 + 40 * i, 112, cells[i], 1);
    }

    // Rotation: clockwise for positive angles, and scaling about the centre.
    DrawFormattedText(240, 160, grey, "DrawImageRotated");
    for (int i = 0; i < 5; ++i) {
        DrawImageRotated(256 + 44.0f * i, 200, 1.0, i * M_PI / 4, arrow, 1, 0);
    }
    DrawImageRotated(480, 200, 0.5, 0, arrow, 1, 0);
    DrawImageRotated(540, 200, 2.0, 0, arrow, 1, 0);
    DrawImageRotated(600, 200, 1.0, 0.3, ball, 1, 1);

    // Brightness: full, half, red only.
    DrawFormattedText(16, 312, grey, "SetDrawBrightness");
    DrawImage(16, 336, ball, 1);
    SetDrawBrightness(128, 128, 128);
    DrawImage(56, 336, ball, 1);
    DrawFormattedText(96, 344, white, "dim");
    SetDrawBrightness(255, 64, 64);
    DrawImage(136, 336, ball, 1);
    DrawImageRotated(196, 352, 1.0, 0.5, arrow, 1, 0);
    SetDrawBrightness(255, 255, 255);

    // Text at two sizes, as the head-up display draws it.
    DrawFormattedText(240, 260, white, "%08d", 1234500);
    DrawFormattedText(240, 280, MakeColor(255, 255, 0), "SetFontSize 16: ABC xyz 0123");
    SetFontSize(42);
    DrawFormattedText(240, 300, MakeColor(255, 0, 0), "%d:%02d:%02d", 2, 59, 98);
    SetFontSize(16);

    // Lines: one pixel and thick.
    DrawFormattedText(240, 360, grey, "DrawLine");
    DrawLine(240, 390, 620, 390, MakeColor(255, 255, 0), 1);
    DrawLine(240, 400, 620, 460, MakeColor(0, 255, 255), 1);
    DrawLine(240, 420, 400, 470, MakeColor(255, 128, 0), 5);
    DrawLine(8, 0, 8, 480, MakeColor(255, 255, 0), 1);

    int saved = KitSaveBackBuffer(argv[1]);
    if (saved == 0 && window) {
        ShowUntilClosed();
    }
    EndKit();
    if (saved != 0) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
