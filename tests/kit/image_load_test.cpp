// Image loading: every PNG colour type decodes, bad files and bad cell grids
// fail with -1 and leave nothing behind.
#include <fstream>

#include "headless_kit.h"

using ImageLoadTest = HeadlessKit;

// Writes one 3x2 picture in seven PNG colour types and bit depths and loads each into the running
// kit. It checks that the reported size is 3x2 and that every pixel drawn at the origin equals its
// source pixel. Each source pixel has equal red, green and blue and full alpha, so the grey types,
// which keep a single channel, can hold it as well as the colour types can.
TEST_F(ImageLoadTest, EveryColourTypeDecodesToTheSamePixels)
{
    Pixels greys = SolidPixels(3, 2, 0xFF808080);
    greys.at(1, 0) = White;
    greys.at(2, 1) = 0xFF202020;
    struct Case {
        const char* what;
        int colorType, bitDepth;
    };
    const Case cases[] = {
        {"RGBA", PNG_COLOR_TYPE_RGBA, 8},
        {"RGB", PNG_COLOR_TYPE_RGB, 8},
        {"grey", PNG_COLOR_TYPE_GRAY, 8},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8},
        {"16-bit RGBA", PNG_COLOR_TYPE_RGBA, 16},
        {"16-bit grey", PNG_COLOR_TYPE_GRAY, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file name is overwritten in each round, so each load reads the colour type that
        // was just written.
        ASSERT_TRUE(WritePng(PathOf("greys.png"), greys, c.colorType, c.bitDepth));
        ImageHandle image = LoadImage(PathOf("greys.png").c_str(), 0);
        ASSERT_NE(image, -1);
        int width = 0, height = 0;
        EXPECT_EQ(GetImageSize(image, &width, &height), 0);
        EXPECT_EQ(width, 3);
        EXPECT_EQ(height, 2);
        // Clearing first keeps the rounds apart, so pixels drawn by an earlier case cannot stand
        // in for this one.
        ClearDrawTarget();
        DrawImage(0, 0, image, 0);
        Pixels screen = Screen();
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(screen.at(x, y), greys.at(x, y)) << x << "," << y;
            }
        }
    }
}

// Every bad file is built from the bytes of a valid 32x32 PNG: the bare 8-byte signature, the
// first half of the file, or the whole file with one byte flipped. The other bad files are an
// empty file, plain text and a path that does not exist.
TEST_F(ImageLoadTest, BadFilesGiveMinusOne)
{
    Pixels red = SolidPixels(32, 32, Red);
    ASSERT_TRUE(WritePng(PathOf("good.png"), red));
    std::ifstream in(PathOf("good.png"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // More than 60 bytes guarantees that the byte 20 from the end and the 8-byte signature prefix
    // both lie inside the file.
    ASSERT_GT(bytes.size(), 60u);
    auto writeFile = [&](const std::string& name, const std::string& content) {
        std::ofstream(PathOf(name), std::ios::binary) << content;
        return PathOf(name);
    };
    std::string corrupt = bytes;
    corrupt[bytes.size() - 20] ^= 0x55;  // inside the image data, so its checksum fails

    // A handle taken before the failures. The last check expects the next good load to get exactly
    // one more, which holds only if no failed load took a table slot.
    ImageHandle before = LoadImage(PathOf("good.png").c_str(), 0);
    ASSERT_NE(before, -1);
    const std::string badPaths[] = {
        PathOf("missing.png"),
        writeFile("empty.png", ""),
        writeFile("text.png", "this is not a picture, only some text to read\n"),
        writeFile("signature.png", bytes.substr(0, 8)),
        writeFile("truncated.png", bytes.substr(0, bytes.size() / 2)),
        writeFile("corrupt.png", corrupt),
    };
    for (const std::string& path : badPaths) {
        EXPECT_EQ(LoadImage(path.c_str(), 0), -1) << path;
        // The cells start at -5, so a failed load that still wrote a handle into the array would
        // be caught.
        ImageHandle cells[2] = {-5, -5};
        // Two 8x8 cells in a 2x1 grid fit a 32x32 image, so any failure here comes from the file
        // and not from the grid.
        EXPECT_EQ(LoadImageCells(path.c_str(), 2, 2, 1, 8, 8, cells, 0), -1) << path;
        EXPECT_EQ(cells[0], -5);
    }
    EXPECT_EQ(LoadImage(nullptr, 0), -1);
    // Nothing was added to the image table by the failures.
    EXPECT_EQ(LoadImage(PathOf("good.png").c_str(), 0), before + 1);
}

// The sheet is 64x32, so two 32x32 cells side by side fit it exactly. Each case changes one
// argument from that fit and expects either success (0) or refusal (-1).
TEST_F(ImageLoadTest, CellGridsThatDoNotFitAreRefused)
{
    ASSERT_TRUE(WritePng(PathOf("sheet.png"), SolidPixels(64, 32, Red)));
    const char* path = nullptr;
    std::string sheet = PathOf("sheet.png");
    path = sheet.c_str();
    struct Case {
        const char* what;
        int count, columns, rows, cellWidth, cellHeight;
        int expected;
    };
    // In the overflow case, 0x40000000 columns of 8 pixels make 2^33 pixels of width, which is
    // past the range of a 32-bit int.
    const Case cases[] = {
        {"exact fit", 2, 2, 1, 32, 32, 0},
        {"fewer cells than the grid", 1, 2, 1, 32, 32, 0},
        {"columns too wide", 3, 3, 1, 32, 32, -1},
        {"rows too tall", 2, 1, 2, 32, 32, -1},
        {"cell wider than the image", 1, 1, 1, 65, 32, -1},
        {"more cells than the grid", 3, 2, 1, 32, 32, -1},
        {"no cells", 0, 2, 1, 32, 32, -1},
        {"negative count", -1, 2, 1, 32, 32, -1},
        {"zero columns", 1, 0, 1, 32, 32, -1},
        {"zero cell height", 1, 1, 1, 32, 0, -1},
        {"grid size overflows", 2, 0x40000000, 1, 8, 8, -1},
    };
    // The probe handle, together with `added`, lets the last line check that only the successful
    // cases took handles and that each took one handle per cell.
    ImageHandle probe = LoadImage(path, 0);
    int added = 0;
    for (const Case& c : cases) {
        ImageHandle cells[4] = {-5, -5, -5, -5};
        EXPECT_EQ(LoadImageCells(path, c.count, c.columns, c.rows, c.cellWidth, c.cellHeight, cells, 0), c.expected)
            << c.what;
        // A success writes exactly `count` handles. For example, "fewer cells than the grid"
        // writes cells[0] and must leave cells[1] at -5.
        if (c.expected == 0) {
            added += c.count;
            EXPECT_NE(cells[c.count - 1], -5) << c.what;
            EXPECT_EQ(cells[c.count], -5) << c.what;
        } else {
            EXPECT_EQ(cells[0], -5) << c.what;
        }
    }
    // The grid fits (8x8 in 64x32), so this refusal comes from the null output array alone.
    EXPECT_EQ(LoadImageCells(path, 1, 1, 1, 8, 8, nullptr, 0), -1);
    // Two successes add 2 and 1 handles, so the next whole load gets probe + 3 + 1.
    EXPECT_EQ(LoadImage(path, 0), probe + added + 1);
}

// The log sink takes a plain function, which cannot capture anything, so the collected lines live
// in a static.
static std::vector<std::string> loggedLines;
static void KeepLine(const char* line)
{
    loggedLines.push_back(line);
}

// Loaded together, images get what loading them one by one gives: the same
// handles in the same order, the same failures and log lines, the same pixels.
TEST_F(ImageLoadTest, ImagesLoadedTogetherMatchSingleLoads)
{
    Pixels keyed = SolidPixels(20, 10, 0xFF3060A0);  // RGB: black is its transparent colour
    keyed.at(3, 4) = Black;
    Pixels sheet = SolidPixels(40, 16, 0x80FF0000);  // partly transparent cells
    sheet.at(25, 12) = Green;                        // in the second cell, below the keyed image drawn over it
    ASSERT_TRUE(WritePng(PathOf("keyed.png"), keyed, PNG_COLOR_TYPE_RGB));
    ASSERT_TRUE(WritePng(PathOf("sheet.png"), sheet));
    // A copy of the sheet with one byte flipped near the end, used as a cell load that fails while
    // decoding.
    std::ifstream in(PathOf("sheet.png"), std::ios::binary);
    std::string corrupt((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    corrupt[corrupt.size() - 20] ^= 0x55;
    std::ofstream(PathOf("corrupt.png"), std::ios::binary) << corrupt;
    const std::string keyedPath = PathOf("keyed.png"), sheetPath = PathOf("sheet.png");
    const std::string missingPath = PathOf("missing.png"), corruptPath = PathOf("corrupt.png");

    // A cellCount of 0 marks a whole-image load through LoadImage, and any other value marks a
    // LoadImageCells load.
    struct Case {
        const char* what;
        const std::string* path;
        int cellCount, columns, rows, cellWidth, cellHeight;
    };
    // The order matters. Only "missing", "grid too large" and "corrupt cells" log a line, matching
    // lineStarts in turn, while "bad arguments" fails with no line.
    const Case cases[] = {
        {"whole RGB", &keyedPath, 0, 0, 0, 0, 0},
        {"missing", &missingPath, 0, 0, 0, 0, 0},
        {"cells", &sheetPath, 2, 2, 1, 20, 16},
        {"grid too large", &sheetPath, 2, 3, 1, 20, 16},
        {"corrupt cells", &corruptPath, 1, 1, 1, 8, 8},
        {"bad arguments", &sheetPath, 1, 0, 1, 8, 8},
        {"whole RGBA", &sheetPath, 0, 0, 0, 0, 0},
    };
    constexpr int Count = int(std::size(cases));
    // The largest load writes 2 cells, so a third slot that stays at -5 catches a load that writes
    // one handle too many.
    constexpr int Slots = 3;
    KitSetLogSink(KeepLine);

    // One by one first: the handles and lines to expect, shifted by the
    // handles these loads take.
    ImageHandle single[Count][Slots];
    int singleResults[Count];
    loggedLines.clear();
    for (int i = 0; i < Count; ++i) {
        const Case& c = cases[i];
        std::fill(single[i], single[i] + Slots, -5);
        if (c.cellCount == 0) {
            single[i][0] = LoadImage(c.path->c_str(), 0);
            // LoadImage gives a handle or -1. Mapping that to 0 or -1 makes it comparable with the
            // per-load result that LoadImages reports.
            singleResults[i] = single[i][0] == -1 ? -1 : 0;
        } else {
            singleResults[i] = LoadImageCells(c.path->c_str(), c.cellCount, c.columns, c.rows, c.cellWidth,
                                              c.cellHeight, single[i], 0);
        }
    }
    const std::vector<std::string> singleLines = loggedLines;
    const char* const lineStarts[] = {"cannot open image", "image cell grid is larger", "PNG decoding failed"};
    ASSERT_EQ(singleLines.size(), std::size(lineStarts));
    for (size_t i = 0; i < singleLines.size(); ++i) {
        EXPECT_EQ(singleLines[i].rfind(lineStarts[i], 0), 0u) << singleLines[i];
    }
    // The number of handles the single pass took: 1 for each whole load that succeeded and
    // cellCount for each cell load that succeeded. Here 1 + 2 + 1 = 4, so every handle from the
    // batch should be 4 higher.
    int taken = 0;
    for (int i = 0; i < Count; ++i) {
        taken += singleResults[i] == 0 ? std::max(cases[i].cellCount, 1) : 0;
    }

    ImageHandle together[Count][Slots];
    ImageLoad loads[Count];
    for (int i = 0; i < Count; ++i) {
        const Case& c = cases[i];
        std::fill(together[i], together[i] + Slots, -5);
        loads[i] = {c.path->c_str(), c.cellCount, c.columns, c.rows, c.cellWidth, c.cellHeight, together[i], 7};
    }
    loggedLines.clear();
    // Because some of its loads fail, the batch returns -1 as a whole, while each entry still
    // reports its own result.
    EXPECT_EQ(LoadImages(loads, Count), -1);
    KitSetLogSink(nullptr);
    EXPECT_EQ(loggedLines, singleLines);
    for (int i = 0; i < Count; ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(loads[i].result, singleResults[i]);
        for (int slot = 0; slot < Slots; ++slot) {
            // Only real handles are shifted; a -1 or an untouched -5 must come back exactly as it
            // was.
            ImageHandle expected = single[i][slot] >= 0 ? single[i][slot] + taken : single[i][slot];
            EXPECT_EQ(together[i][slot], expected) << slot;
        }
    }
    // Without these checks, a run in which every load failed would still make the two passes
    // agree.
    EXPECT_EQ(singleResults[0], 0);
    EXPECT_EQ(singleResults[2], 0);
    EXPECT_EQ(singleResults[6], 0);

    // The pixels: the keyed image, its black left out, over the second cell.
    ClearDrawTarget();
    // The second cell covers x 20 to 39 of the sheet, so its green pixel at (25,12) lands at
    // (5,12). That point lies below the 10-pixel-high keyed image, so nothing covers it. At (3,4),
    // the keyed image's black is left out and the cell beneath shows through.
    DrawImage(0, 0, together[2][1], 0);
    DrawImage(0, 0, together[0][0], 1);
    Pixels screen = Screen();
    EXPECT_EQ(screen.at(0, 0), 0xFF3060A0u);
    EXPECT_EQ(screen.at(3, 4), Red);
    EXPECT_EQ(screen.at(5, 12), Green);
    // A null array is refused even when the count is positive, and a batch of zero loads succeeds
    // with 0.
    EXPECT_EQ(LoadImages(nullptr, 1), -1);
    EXPECT_EQ(LoadImages(loads, 0), 0);
}
