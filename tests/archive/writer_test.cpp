// The archive writer as a library: its name records and tables as the
// reader sees them, when it compresses, its time conversions and its name rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "tools/archive_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The archive image of a tree, scrambled with the format's default key.
Bytes PackWithDefaultKey(const ArchiveTreeNode& root)
{
    ArchiveWriteOptions options;
    options.hasKeyString = false;
    Bytes image;
    std::string error;
    EXPECT_EQ(BuildArchiveImage(root, options, &image, &error), 0) << error;
    return image;
}

// The entry at path of an open archive, copied out: entries in the table
// need not be aligned. False when there is none.
bool CopyEntry(Archive* archive, const char* path, ArchiveFileEntry* entry)
{
    const ArchiveFileEntry* found = FindArchiveEntry(archive, path);
    if (found) {
        std::memcpy(entry, found, sizeof *entry);
    }
    return found != nullptr;
}

// The writer's own bytes: the name record of "title.png" and the table layout
// as the reader sees it.
TEST(ArchiveWriter, WritesNameRecordsAndTables)
{
    ArchiveTreeNode root;
    root.isDirectory = true;
    ArchiveTreeNode graphics;
    graphics.name = "graphics";
    graphics.isDirectory = true;
    ArchiveTreeNode title;
    title.name = "title.png";
    title.data = {1, 2, 3, 4, 5};
    title.lastWriteTime = 133000000000000000;
    graphics.children.push_back(title);
    root.children.push_back(graphics);
    Bytes image = PackWithDefaultKey(root);

    Archive archive {};
    ASSERT_EQ(OpenArchiveMemory(&archive, image.data(), image.size(), nullptr), 0);
    ArchiveFileEntry entry;
    ASSERT_TRUE(CopyEntry(&archive, "GRAPHICS/TITLE.PNG", &entry));
    EXPECT_EQ(entry.size, 5u);
    EXPECT_EQ(entry.compressedSize, ArchiveNotCompressed);  // too small to gain from compression
    EXPECT_EQ(entry.lastWriteTime, 133000000000000000u);
    EXPECT_EQ(entry.attributes, 0x20u);
    const uint8_t* record = archive.nameTable + entry.nameOffset;
    const uint8_t expected[28] = {3, 0, 0x95, 0x02, 'T', 'I', 'T', 'L', 'E', '.', 'P', 'N', 'G', 0, 0, 0,
                                  't', 'i', 't', 'l', 'e', '.', 'p', 'n', 'g', 0, 0, 0};
    EXPECT_EQ(std::memcmp(record, expected, 28), 0);
    const uint8_t* data = archive.image + archive.header.dataStart + entry.dataOffset;
    EXPECT_EQ(Bytes(data, data + 5), title.data);
    EXPECT_EQ(FindArchiveEntry(&archive, "graphics"), nullptr);
    CloseArchive(&archive);
}

// A file is stored compressed only when that saves more than 1/64 of it:
// random bytes with a short run of zeros, which would shrink by about 1 %,
// are stored as they are.
TEST(ArchiveWriter, CompressesOnlyWhatCompressionShrinks)
{
    const struct {
        size_t zeros;
        bool compressed;
    } cases[] = {{0, false}, {1024, false}, {8192, true}};
    for (const auto& c : cases) {
        ArchiveTreeNode root;
        root.isDirectory = true;
        ArchiveTreeNode file;
        file.name = "music.mp3";
        uint32_t state = 12345;
        for (int i = 0; i < 65536; ++i) {
            state = state * 1103515245u + 12345u;
            file.data.push_back(uint8_t(state >> 24));
        }
        file.data.insert(file.data.end(), c.zeros, 0);
        root.children.push_back(file);
        Bytes image = PackWithDefaultKey(root);
        Archive archive {};
        ASSERT_EQ(OpenArchiveMemory(&archive, image.data(), image.size(), nullptr), 0);
        ArchiveFileEntry entry;
        ASSERT_TRUE(CopyEntry(&archive, "music.mp3", &entry));
        EXPECT_EQ(entry.compressedSize != ArchiveNotCompressed, c.compressed) << c.zeros << " zeros";
        CloseArchive(&archive);
    }
}

// Time fields hold any 64-bit value; list and extract convert every one of
// them without signed overflow, rounding towards the earlier second.
TEST(ArchiveWriter, ConvertsEveryFileTimeToUnixSeconds)
{
    const uint64_t epoch = 116444736000000000u;  // 1970-01-01
    const struct {
        uint64_t fileTime;
        int64_t seconds;
    } cases[] = {
        {0, -11644473600},
        {epoch - 1, -1},
        {epoch, 0},
        {epoch + 9999999, 0},
        {epoch + 10000000, 1},
        {0x7FFFFFFFFFFFFFFFu, 910692730085},
        {0x8000000000000000u, 910692730085},
        {0xFFFFFFFFFFFFFFFFu, 1833029933770},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileTime);
        EXPECT_EQ(UnixSecondsFromFileTime(c.fileTime), c.seconds);
        // Whole seconds come back as they were; the rest stays below one second.
        EXPECT_LE(FileTimeFromUnix(c.seconds, 0), c.fileTime);
        EXPECT_LT(c.fileTime - FileTimeFromUnix(c.seconds, 0), 10000000u);
    }
    EXPECT_EQ(FileTimeFromUnix(-1, 500000000), epoch - 5000000);
}

TEST(ArchiveWriter, UpperCasesOutsideTwoByteCharacters)
{
    // 0x83 begins a Shift-JIS character, so the 'a' after it stays; under the
    // high-bit rule 0xC0 does too.
    EXPECT_EQ(UpperArchiveName("ab\x83"
                               "ab",
                               1),
              "AB\x83"
              "aB");
    EXPECT_EQ(UpperArchiveName("x\xC0"
                               "ax",
                               2),
              "X\xC0"
              "aX");
    EXPECT_EQ(UpperArchiveName("x\xC0"
                               "ax",
                               1),
              "X\xC0"
              "AX");                                       // 0xC0 is no Shift-JIS lead byte
    EXPECT_EQ(UpperArchiveName("end\x83", 1), "END\x83");  // a lead byte at the end is kept
}

}  // namespace
