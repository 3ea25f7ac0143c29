// Every failing kit call leaves its reason for KitLastError: files, folders,
// listings, the log, memory, the data-folder search, images and drawing.
// Before each call a reason of another kind is left, so a call that gives
// none is caught.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "headless_kit.h"
#include "kit/kit.h"

namespace {

struct FailureCase {
    const char* name;
    std::function<int64_t()> call;
    int64_t failure;     // what the call returns when it fails
    const char* reason;  // a part of KitLastError() afterwards
};

void ExpectReasons(const FailureCase* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const FailureCase& c = cases[i];
        KitLogWrite(nullptr);
        ASSERT_STREQ(KitLastError(), "no log line to write");
        EXPECT_EQ(c.call(), c.failure) << c.name;
        EXPECT_NE(std::string(KitLastError()).find(c.reason), std::string::npos)
            << c.name << ": " << KitLastError();
    }
}

class LastError : public testing::Test {
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / ("kit-last-error-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "sub");
        std::ofstream(folder / "file.txt") << "twelve bytes";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string PathOf(const char* name) const { return (folder / name).string(); }
    std::filesystem::path folder;
};

TEST_F(LastError, FilesFoldersListingsLogAndMemory)
{
    const std::string missing = PathOf("missing.txt");
    const std::string file = PathOf("file.txt");
    const std::string sub = PathOf("sub");
    const KitDataLayout layout = {"data.dat", nullptr, 0};
    const FailureCase cases[] = {
        {"open a missing file", [&] { return int64_t(KitFileOpen(missing.c_str(), 0, 0, 0)); }, 0, "no file"},
        {"open a folder", [&] { return int64_t(KitFileOpen(sub.c_str(), 0, 0, 0)); }, 0, "not a regular file"},
        {"open without a path", [] { return int64_t(KitFileOpen(nullptr, 0, 0, 0)); }, 0, "no path"},
        {"close a handle never given", [] { return int64_t(KitFileClose(999)); }, -1, "handle 999"},
        {"tell on a handle never given", [] { return KitFileTell(0); }, -1, "handle 0"},
        {"seek from an origin that is none",
         [&] {
             const int handle = KitFileOpen(file.c_str(), 0, 0, 0);
             const int result = KitFileSeek(handle, 0, 7);
             const std::string reason = KitLastError();
             KitFileClose(handle);
             return result == -1 && reason.find("origin 7") != std::string::npos ? int64_t(-1) : int64_t(0);
         },
         -1, ""},
        {"read a handle never given", [] { return KitFileRead(nullptr, 1, 1, 5); }, -1, "handle 5"},
        {"list a missing folder", [&] { return int64_t(KitFindFirst((missing + "/*").c_str(), nullptr)); }, -1,
         "no folder"},
        {"list what nothing matches",
         [&] { return int64_t(KitFindFirst((sub + "/*.none").c_str(), nullptr)); }, -1, "no name matches"},
        {"list past the last name",
         [&] {
             const int find = KitFindFirst(file.c_str(), nullptr);
             const int result = KitFindNext(find, nullptr);
             const std::string reason = KitLastError();
             KitFindClose(find);
             return result == -1 && reason.find("no more") != std::string::npos ? int64_t(-1) : int64_t(0);
         },
         -1, ""},
        {"close a listing never given", [] { return int64_t(KitFindClose(33)); }, -1, "listing has the handle 33"},
        {"open a missing stream",
         [&] {
             KitStream stream;
             return int64_t(KitStreamOpen(missing.c_str(), &stream));
         },
         -1, "no file"},
        {"change to a missing folder", [&] { return int64_t(SetCurrentDirectoryA(missing.c_str())); }, 0,
         "no folder"},
        {"log into a folder that cannot be written",
         [&] {
             SetLogOutput(1);
             KitSetLogDirectory(missing.c_str());
             const int result = KitLogWrite("line\n");
             KitSetLogDirectory(nullptr);
             SetLogOutput(0);  // no Log.txt from the other tests
             return int64_t(result);
         },
         -1, "cannot open"},
        {"allocate past an injected failure",
         [] {
             KitSetAllocFailAfter(0);
             void* block = KitAlloc(64);
             KitSetAllocFailAfter(-1);
             return block == nullptr ? int64_t(-1) : int64_t(0);
         },
         -1, "no memory for 64 bytes"},
        {"search for data without saying what it is",
         [] { return int64_t(KitEnterDataFolderFrom(nullptr, nullptr, 0, nullptr)); }, -1, "no description"},
        {"search for data with no program path",
         [&] { return int64_t(KitEnterDataFolderFrom(&layout, nullptr, 0, nullptr)); }, -1, "folder is unknown"},
    };
    ExpectReasons(cases, std::size(cases));
}

// A reason belongs to the thread whose call failed.
TEST_F(LastError, EachThreadKeepsItsOwn)
{
    KitFileClose(111);
    std::thread other([] { KitFileClose(222); });
    other.join();
    EXPECT_STREQ(KitLastError(), "no open file has the handle 111");
}

TEST(LastErrorBeforeStart, DrawingNeedsTheKit)
{
    const FailureCase cases[] = {
        {"draw a line", [] { return int64_t(DrawLine(0, 0, 10, 10, MakeColor(255, 255, 255), 1)); }, -1,
         "not started"},
        {"load an image", [] { return int64_t(LoadImage("any.png", 0)); }, -1, "not started"},
        {"read the back buffer", [] { return int64_t(KitReadBackBuffer(nullptr)); }, -1, "not started"},
    };
    ExpectReasons(cases, std::size(cases));
}

class LastErrorOfImages : public HeadlessKit {};

TEST_F(LastErrorOfImages, ImagesTextAndTheBackBuffer)
{
    const std::string missing = PathOf("missing.png");
    const std::string notPng = PathOf("not.png");
    std::ofstream(notPng) << "not a picture at all";
    const std::string small = PathOf("small.png");
    ASSERT_TRUE(WritePng(small, SolidPixels(8, 8, 0xFFFFFFFF)));
    std::ofstream(PathOf("broken.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n and then nothing";
    const std::string broken = PathOf("broken.png");
    ImageHandle cells[4];
    const FailureCase cases[] = {
        {"draw an image never loaded", [] { return int64_t(DrawImage(0, 0, 12345, 1)); }, -1,
         "no image has the handle 12345"},
        {"load a missing image", [&] { return int64_t(LoadImage(missing.c_str(), 0)); }, -1, "cannot open image"},
        {"load a file that is no PNG", [&] { return int64_t(LoadImage(notPng.c_str(), 0)); }, -1, "not a PNG image"},
        {"load a PNG cut short", [&] { return int64_t(LoadImage(broken.c_str(), 0)); }, -1, "PNG decoding failed"},
        {"load no cells", [&] { return int64_t(LoadImageCells(small.c_str(), 0, 1, 1, 4, 4, cells, 0)); }, -1,
         "0 cells"},
        {"load cells of no grid", [&] { return int64_t(LoadImageCells(small.c_str(), 4, 0, 2, 4, 4, cells, 0)); },
         -1, "not a grid"},
        {"load cells larger than the image",
         [&] { return int64_t(LoadImageCells(small.c_str(), 4, 2, 2, 8, 8, cells, 0)); }, -1, "larger than the image"},
        {"set no font size", [] { return int64_t(SetFontSize(0)); }, -1, "no font size 0"},
        {"draw no text",
         [] {
             // Through a pointer, which the compiler's format check does not follow.
             int (*draw)(int, int, Color, const char*, ...) = DrawFormattedText;
             return int64_t(draw(0, 0, 0, nullptr));
         },
         -1, "no text"},
        {"read the back buffer into nothing", [] { return int64_t(KitReadBackBuffer(nullptr)); }, -1, "no room"},
        {"save the back buffer where it cannot go",
         [&] { return int64_t(KitSaveBackBuffer((missing + "/frame.png").c_str())); }, -1, "cannot write"},
    };
    ExpectReasons(cases, std::size(cases));
}

}  // namespace
