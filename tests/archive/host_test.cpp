// What the host's own files give the archive layer and its tool, the same on
// every system they build for (here and under wine): files by UTF-8 names,
// only regular files opened, drives in paths, and archive names turned into
// the host's file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kit/code_page.h"
#include "kit/kit.h"
#include "tools/archive_host.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool OnWindows = true;
#else
constexpr bool OnWindows = false;
#endif

class HostTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        do {
            dir = fs::temp_directory_path() / ("torvalen-host-" + std::to_string(random()));
        } while (!fs::create_directory(dir));
    }
    void TearDown() override { fs::remove_all(dir); }

    // A file of the test folder named by UTF-8 text, written through the
    // C++ library's own path conversion.
    std::string WriteFile(const std::string& utf8Name, const std::string& contents)
    {
        fs::path path = dir / fs::path(std::u8string(utf8Name.begin(), utf8Name.end()));
        std::ofstream(path, std::ios::binary) << contents;
        std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }

    std::string Read(const std::string& utf8Path)
    {
        const int file = KitFileOpen(utf8Path.c_str());
        if (file == 0) {
            return "(not opened: " + std::string(KitLastError()) + ")";
        }
        std::string contents(size_t(KitFileSize(file)), '\0');
        KitFileRead(contents.data(), 1, contents.size(), file);
        KitFileClose(file);
        return contents;
    }

    fs::path dir;
};

TEST_F(HostTest, FilesOpenByTheirUtf8Names)
{
    for (const char* name : {"plain.txt", "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.dat", "s\xC3\xA9"
                                                                                      "ance \xC3\x96l.png",
                             "\xF0\x9F\x9A\x80 rocket.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Read(WriteFile(name, name)), name);
    }
}

// Only regular files: a folder, and what the system keeps for its devices,
// count as absent, and opening them touches nothing.
TEST_F(HostTest, OnlyRegularFilesOpen)
{
    fs::create_directory(dir / "folder");
    std::vector<std::string> refused = {(dir / "folder").string()};
#ifdef _WIN32
    for (const char* device : {"NUL", "con", "nul.png", "COM1", "\\\\.\\NUL"}) {
        refused.push_back(device);
    }
#else
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        refused.push_back(device);
    }
#endif
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(KitFileOpen(path.c_str()), 0);
        EXPECT_NE(std::string(KitLastError()), "");
    }
}

TEST(HostPaths, DrivesLeadPathsOnlyWhereTheHostHasThem)
{
    const struct {
        const char* path;
        int drive;  // on Windows
    } cases[] = {
        {"C:\\data\\x.png", 2},
        {"c:x", 2},
        {"Z:", 2},
        {"C", 0},
        {"1:\\x", 0},
        {":x", 0},
        {"\\\\server\\x", 0},
        {"/x", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(KitPathDriveLength(c.path), OnWindows ? c.drive : 0);
    }
}

// Names between an archive's code page and the host's UTF-8, the same on
// every host: each character both ways, and nothing that has no form on the
// other side (never a stand-in).
TEST(HostNames, CodePagesAndUtf8RoundTrip)
{
    const struct {
        uint32_t codePage;
        std::string stored;
        std::string host;  // UTF-8; "" where the stored bytes are no text of the code page
    } cases[] = {
        {932, "\x95\x5C\x83\x61.txt", "\xE8\xA1\xA8\xE3\x83\x82.txt"},            // 表ツ: a second byte of 0x5C is no separator
        {932, "\x83\x5C\x94\x5C", "\xE3\x82\xBD\xE8\x83\xBD"},                    // ソ能
        {0, "\x83\x65\x83\x58\x83\x67", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},  // テスト; 0 is 932
        {932, "plain.png", "plain.png"},
        {932, "\x81", ""},                                      // a lead byte without its second
        {949, "\xC7\xD1\xB1\xDB", "\xED\x95\x9C\xEA\xB8\x80"},  // 한글
        {936, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文
        {950, "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文
        {950, "\xB3\x5C", "\xE8\xA8\xB1"},                      // 許: 0x5C again
        {1252, "s\xE9"
               "ance",
         "s\xC3\xA9"
         "ance"},
        {65001, "\xE8\xA1\xA8", "\xE8\xA1\xA8"},
        {65001, "\xC0\xAF", ""},      // an overlong "/"
        {65001, "\xED\xA0\x80", ""},  // a surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + ": " + c.stored);
        std::string host, back;
        const bool converted = KitTextFromCodePage(c.codePage, c.stored, &host);
        EXPECT_EQ(converted, !c.host.empty());
        if (converted) {
            EXPECT_EQ(host, c.host);
            ASSERT_TRUE(KitTextToCodePage(c.codePage, c.host, &back));
            EXPECT_EQ(back, c.stored);
        }
    }
    // Characters a code page lacks are refused, not replaced.
    std::string out;
    EXPECT_FALSE(KitTextToCodePage(932, "\xED\x95\x9C", &out));  // 한 in Japanese
    EXPECT_FALSE(KitTextToCodePage(1252, "\xE8\xA1\xA8", &out));
    EXPECT_FALSE(KitTextToCodePage(932, "\xF0\x9F\x98\x80", &out));  // an emoji
    EXPECT_FALSE(KitTextToCodePage(932, "\xFF", &out));              // no UTF-8 at all
}

}  // namespace
