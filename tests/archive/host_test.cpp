// What the host's own files give the archive layer and its tool, the same on
// every system they build for (here and under wine): files by UTF-8 names,
// only regular files opened, drives in paths, and archive names turned into
// the host's file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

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
        const int file = KitFileOpen(utf8Path.c_str(), 0, 0, 0);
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
        EXPECT_EQ(KitFileOpen(path.c_str(), 0, 0, 0), 0);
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

// Names an archive holds in its code page become names the host's file
// system takes: bytes as stored where names are bytes, Unicode where names
// are text; a user's path goes the other way.
TEST(HostNames, ArchiveNamesBecomeHostNames)
{
    const struct {
        const char* charset;
        std::string stored;
        std::string onWindows;  // UTF-8; "" where it has no form there
    } cases[] = {
        {"CP932", "\x95\x5C\x83\x61.txt", "\xE8\xA1\xA8\xE3\x83\x82.txt"},  // a second byte of 0x5C is no separator
        {"CP932", "plain.png", "plain.png"},
        {"CP932", "\x81", ""},  // a lead byte without its second
        {"CP949", "\xC7\xD1", "\xED\x95\x9C"},
        {"CP1252", "s\xE9"
                   "ance",
         "s\xC3\xA9"
         "ance"},
        {"UTF-8", "\xE8\xA1\xA8", "\xE8\xA1\xA8"},
        {"UTF-8", "\xC0\xAF", ""},      // an overlong "/"
        {"UTF-8", "\xED\xA0\x80", ""},  // a surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset + (": " + c.stored));
        std::string host;
        const bool converted = HostNameFromArchive(c.charset, c.stored, &host);
        if (!OnWindows) {
            EXPECT_TRUE(converted);
            EXPECT_EQ(host, c.stored);
            EXPECT_EQ(HostNameToArchive(c.charset, c.stored), c.stored);
            continue;
        }
        EXPECT_EQ(converted, !c.onWindows.empty());
        if (converted) {
            EXPECT_EQ(host, c.onWindows);
            EXPECT_EQ(HostNameToArchive(c.charset, c.onWindows), c.stored);
        }
    }
}

}  // namespace
