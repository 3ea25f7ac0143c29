// The Archive object: names, lead-byte rules, opening every version from a
// file and from memory, directory changes, lookups and refusing damaged
// archives.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "archive/archive.h"
#include "archive_builder.h"
#include "kit/kit_test_hooks.h"

namespace {

using namespace archive_test;

// ---- Names and lead-byte rules ----

TEST(ArchiveLeadBytes, CodePagesAndRules)
{
    // Each pair gives a code page and the lead-byte rule type expected for it. Code pages 0 and
    // 1252 share type 0.
    const std::pair<uint32_t, int> codePages[] = {{0, 0}, {932, 1}, {949, 2}, {950, 3}, {936, 4}, {1252, 0}, {65001, CharCodeUtf8}};
    for (auto [codePage, type] : codePages) {
        EXPECT_EQ(CharCodeTypeFromCodePage(codePage), type) << codePage;
    }

    // The expected IsLeadByte result for one byte, under the rule of types 0 and 1 and under the
    // high-bit rule of types 2 to 4.
    struct Case {
        uint8_t byte;
        int shiftJis;  // types 0 and 1
        int highBit;   // types 2 to 4
    };
    // The bytes sit on the edges of the ranges. 0x80, 0xA0 to 0xDF and 0xFD begin two bytes only
    // under the high-bit rule, 0x81 to 0x9F and 0xE0 to 0xFC do so under both rules, and 0x7F and
    // below under neither.
    const Case cases[] = {{0x41, 0, 0}, {0x7F, 0, 0}, {0x80, 0, 1}, {0x81, 1, 1}, {0x9F, 1, 1}, {0xA0, 0, 1}, {0xDF, 0, 1}, {0xE0, 1, 1}, {0xFC, 1, 1}, {0xFD, 0, 1}};
    for (const Case& c : cases) {
        for (int type = 0; type <= 4; type++) {
            EXPECT_EQ(IsLeadByte(type, c.byte), type >= 2 ? c.highBit : c.shiftJis)
                << "type " << type << " byte " << int(c.byte);
        }
    }
}

// A zeroed archive with only the lead-byte rule set, which is all that MakeArchiveName uses from
// it here.
Archive ArchiveWithRule(int charCodeType)
{
    Archive archive {};
    archive.charCodeType = charCodeType;
    return archive;
}

// The upper-cased form as raw bytes, wordCount four-byte words long, zero padding included.
std::string FormWords(const ArchiveName& name)
{
    return std::string(reinterpret_cast<const char*>(name.upperName), name.wordCount * 4);
}

TEST(ArchiveName, TitlePngRecordAndForm)
{
    const Bytes record = NameRecord("title.png", ShiftJisLead);
    // A name record holds a two-byte word count, a two-byte checksum, the upper-cased form padded
    // to whole words, and then the written form padded the same way. The checksum is the sum of
    // the upper-cased bytes: 84+73+84+76+69+46+80+78+71 = 661, stored as 0x95 0x02.
    const Bytes expected = {3, 0, 0x95, 0x02, 'T', 'I', 'T', 'L', 'E', '.', 'P', 'N', 'G', 0, 0, 0,
                            't', 'i', 't', 'l', 'e', '.', 'p', 'n', 'g', 0, 0, 0};
    EXPECT_EQ(record, expected);  // 28 bytes, word count 3, checksum 661

    Archive archive = ArchiveWithRule(0);
    // Case makes no difference, and a slash ends the component, so all three texts give the same
    // nine-byte name.
    for (const char* text : {"title.png", "TITLE.PNG", "Title.Png/more"}) {
        ArchiveName name;
        int consumed = -1;
        EXPECT_EQ(MakeArchiveName(&archive, text, &name, &consumed), 0);
        EXPECT_EQ(consumed, 9) << text;
        EXPECT_EQ(name.wordCount, 3);
        EXPECT_EQ(name.checksum, 661);
        EXPECT_EQ(FormWords(name), std::string("TITLE.PNG\0\0\0", 12));
    }
}

TEST(ArchiveName, LengthsSeparatorsAndTwoByteCharacters)
{
    struct Case {
        int charCodeType;
        std::string text;
        int consumed;
        int wordCount;
        std::string upper;  // without the padding
    };
    // There is always at least one zero byte of padding, so the word count is length / 4 + 1.
    // "abcd" needs 2 words and "" needs 1. A slash or backslash ends the component and is not
    // counted as consumed.
    const Case cases[] = {
        {0, "abc", 3, 1, "ABC"},
        {0, "abcd", 4, 2, "ABCD"},
        {0, "", 0, 1, ""},
        {0, "graphics/title.png", 8, 3, "GRAPHICS"},
        {0, "sub\\x", 3, 1, "SUB"},
        // Shift-JIS character 0x83 0x5C: its second byte is not a separator
        {1, "\x83\x5C"
            "a",
         3, 1, "\x83\x5C"
               "A"},
        // and a second byte in the range of "a" to "z" keeps its case
        {1, "\x83"
            "a",
         2, 1, "\x83"
               "a"},
        {0, "\xA0"
            "a",
         2, 1, "\xA0"
               "A"},  // 0xA0 begins nothing under Shift-JIS
        {2, "\xA0"
            "a",
         2, 1, "\xA0"
               "a"},  // high-bit rule: 0xA0 begins two bytes
        {2, "\xB0\x5C"
            "b/c",
         3, 1, "\xB0\x5C"
               "B"},
        {1, "x\x83", 2, 1, "X\x83"},  // a lead byte at the end stands alone
    };
    for (const Case& c : cases) {
        Archive archive = ArchiveWithRule(c.charCodeType);
        ArchiveName name;
        int consumed = -1;
        // Only the outputs are compared here; the return value is not checked.
        MakeArchiveName(&archive, c.text.c_str(), &name, &consumed);
        EXPECT_EQ(consumed, c.consumed) << c.text;
        EXPECT_EQ(name.wordCount, c.wordCount) << c.text;
        std::string padded = c.upper;
        padded.resize(c.wordCount * 4, '\0');
        EXPECT_EQ(FormWords(name), padded) << c.text;
        // The checksum is the 16-bit sum of the upper-cased bytes, and the zero padding adds
        // nothing to it.
        uint16_t checksum = 0;
        for (uint8_t byte : c.upper) {
            checksum += byte;
        }
        EXPECT_EQ(name.checksum, checksum) << c.text;
    }
}

TEST(ArchiveName, AComponentTooLongForTheFormNamesNothing)
{
    Archive archive = ArchiveWithRule(0);
    ArchiveName name;
    int consumed = 0;
    // 1023 bytes need 1023 / 4 + 1 = 256 words, the most the form holds.
    std::string longest(1023, 'n');
    MakeArchiveName(&archive, longest.c_str(), &name, &consumed);
    EXPECT_EQ(consumed, 1023);
    EXPECT_EQ(name.wordCount, 256);

    // 1024 bytes would need 257 words. The name gets a word count of 0, yet consumed still covers
    // the whole component.
    std::string tooLong = std::string(1024, 'n') + "/x";
    MakeArchiveName(&archive, tooLong.c_str(), &name, &consumed);
    EXPECT_EQ(consumed, 1024);
    EXPECT_EQ(name.wordCount, 0);
}

// A name no lookup could match is refused at opening; the longest one a
// lookup matches opens and is found.
TEST(ArchiveName, TheLongestNameALookupMatches)
{
    for (int length : {ArchiveNameMaxLength, ArchiveNameMaxLength + 1}) {
        SCOPED_TRACE(length);
        std::string name(length, 'n');
        // The long name sits in a subdirectory of a version 4 archive, scrambled with the key made
        // from no key string.
        Bytes image = Scrambled(Build(Directory("", {Directory("d", {File(name, "x")})}), 4, 932).bytes, KeyFor(nullptr));
        Archive archive {};
        bool fits = length <= ArchiveNameMaxLength;
        ASSERT_EQ(OpenArchiveMemory(&archive, image.data(), image.size(), nullptr), fits ? 0 : -1);
        if (fits) {
            EXPECT_NE(FindArchiveEntry(&archive, ("d/" + name).c_str()), nullptr);
            CloseArchive(&archive);
        }
    }
}

// ---- Opening archives ----

// The block from the decoder's examples: "ABCABCABCA".
const Bytes AbcBlock = {0x0A, 0, 0, 0, 0x0F, 0, 0, 0, 0xFF, 'A', 'B', 'C', 0xFF, 0x18, 0x02};

// Directories in breadth-first order: root 0, graphics 16, sounds 32, sub 48.
Node GameTree(bool compressed)
{
    // Only the compressed tree stores title.png as a block. Its other files are always stored as
    // they are.
    Node title = compressed ? CompressedFile("title.png", "ABCABCABCA", AbcBlock) : File("title.png", "ABCABCABCA");
    return Directory("", {
                             Directory("graphics", {title, File("frame.png", "frame bytes"), Directory("sub", {File("deep.txt", "deep")})}),
                             Directory("sounds", {File("bom.wav", "boom")}),
                             File("readme.txt", "read me"),
                         });
}

// Whether a test opens the archive from a temporary file or from a buffer in memory.
enum class Mode { File,
                  Memory };

// Opens bytes as an archive in the given mode; for memory mode the image
// lives in *image, which the caller keeps until the archive is closed.
// *reason (when given) tells why an open failed.
int Open(Archive* archive, Mode mode, const Bytes& bytes, const char* keyString, Bytes* image,
         ArchiveError* reason = nullptr)
{
    // In memory mode the archive works on the caller's *image buffer, so the copy has to outlive
    // the open archive.
    if (mode == Mode::Memory) {
        *image = bytes;
        return OpenArchiveMemoryWithReason(archive, image->data(), image->size(), keyString, reason);
    }
    // One file per process: the test runner may run several tests at once.
    std::string path = testing::TempDir() + "format_test_" + std::to_string(KitProcessId()) + ".dat";
    WriteFile(path, bytes);
    int result = OpenArchiveFileWithReason(archive, path.c_str(), keyString, reason);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);  // an open archive keeps reading its file
    return result;
}

// Contents of a stored entry, read the way each mode serves it.
std::string StoredContents(Archive* archive, const ArchiveFileEntry* entry)
{
    // The offset is summed in 64 bits, so dataStart plus dataOffset cannot wrap.
    uint64_t offset = static_cast<uint64_t>(archive->header.dataStart) + entry->dataOffset;
    std::string contents(entry->size, '\0');
    // In memory mode the image is read directly, because it holds the unscrambled bytes while the
    // archive is open. File reads go through ReadArchiveBytes with the archive's key.
    if (archive->memoryMode) {
        memcpy(contents.data(), archive->image + offset, entry->size);
    } else {
        KitFileSeek(archive->sourceFile, offset, 0);
        ReadArchiveBytes(archive->sourceFile, contents.data(), entry->size, &archive->key);
    }
    return contents;
}

TEST(ArchiveOpen, EveryVersionFromFileAndMemory)
{
    for (uint16_t version = 0; version <= 4; version++) {
        for (Mode mode : {Mode::File, Mode::Memory}) {
            SCOPED_TRACE("version " + std::to_string(version) + (mode == Mode::File ? " file" : " memory"));
            bool compressed = version >= 2;
            // Compressed entries are used from version 2 on, and only version 4 is given a code
            // page.
            Built built = Build(GameTree(compressed), version, version == 4 ? 932 : 0);
            Bytes image;
            Archive archive {};
            ASSERT_EQ(Open(&archive, mode, Scrambled(built.bytes, KeyFor("game key")), "game key", &image), 0);

            EXPECT_EQ(archive.header.version, version);
            // Entries are 40 bytes in versions 0 and 1, and 44 bytes from version 2 on.
            EXPECT_EQ(ArchiveEntrySize(&archive), version <= 1 ? 40u : 44u);
            EXPECT_EQ(archive.charCodeType, version == 4 ? 1 : 0);
            EXPECT_EQ(archive.header.codePage, version == 4 ? 932u : 0u);
            EXPECT_EQ(archive.memoryMode, mode == Mode::Memory ? 1 : 0);
            EXPECT_EQ(GetArchiveImage(&archive), mode == Mode::Memory ? image.data() : nullptr);
            EXPECT_EQ(archive.sourceSize, built.bytes.size());
            // A freshly opened archive stands at the root, offset 0 of the directory table.
            EXPECT_EQ(reinterpret_cast<uint8_t*>(archive.currentDirectory), archive.directoryTable);

            const ArchiveFileEntry* readme = FindArchiveEntry(&archive, "readme.txt");
            ASSERT_NE(readme, nullptr);
            EXPECT_EQ(StoredContents(&archive, readme), "read me");
            const ArchiveFileEntry* deep = FindArchiveEntry(&archive, "graphics/sub/deep.txt");
            ASSERT_NE(deep, nullptr);
            EXPECT_EQ(StoredContents(&archive, deep), "deep");

            const ArchiveFileEntry* title = FindArchiveEntry(&archive, "graphics/title.png");
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(+title->size, 10u);
            if (compressed) {
                ASSERT_EQ(+title->compressedSize, AbcBlock.size());
                uint64_t offset;
                uint32_t size;
                // The location gives the block's absolute offset, while size is the decoded size
                // of 10, not the block's length.
                ASSERT_EQ(GetArchiveEntryLocation(&archive, "graphics/title.png", &offset, &size), 0);
                EXPECT_EQ(size, 10u);
                Bytes block(AbcBlock.size());
                if (mode == Mode::Memory) {
                    memcpy(block.data(), archive.image + offset, block.size());
                } else {
                    KitFileSeek(archive.sourceFile, offset, 0);
                    ReadArchiveBytes(archive.sourceFile, block.data(), block.size(), &archive.key);
                }
                std::string decoded(10, '\0');
                EXPECT_EQ(ArchiveDecodeChecked(block.data(), block.size(), decoded.data(), decoded.size()), 0);
                EXPECT_EQ(decoded, "ABCABCABCA");
            } else {
                EXPECT_EQ(StoredContents(&archive, title), "ABCABCABCA");
            }

            // Closing has to clear the source file, the image pointer and the table block.
            EXPECT_EQ(CloseArchive(&archive), 0);
            EXPECT_EQ(archive.sourceFile, 0);
            EXPECT_EQ(archive.image, nullptr);
            EXPECT_EQ(archive.tableBlock, nullptr);
            if (mode == Mode::Memory) {
                EXPECT_EQ(image, Scrambled(built.bytes, KeyFor("game key")));  // scrambled back
            }
        }
    }
}

TEST(ArchiveOpen, KeysDefaultFallbackAndWrong)
{
    const Bytes plain = Build(GameTree(false), 3).bytes;
    ArchiveKey fallback;
    // The fallback key must open an archive whatever key string is given.
    MakeFallbackArchiveKey(&fallback);
    struct Case {
        const char* what;
        Bytes stored;
        const char* keyString;
        int result;
    };
    // An empty key string acts like no key string. An archive scrambled with a key from a key
    // string opens only with exactly that string, case included.
    const Case cases[] = {
        {"default key, no key string", Scrambled(plain, KeyFor(nullptr)), nullptr, 0},
        {"default key, empty key string", Scrambled(plain, KeyFor(nullptr)), "", 0},
        {"fallback key, any key string", Scrambled(plain, fallback), "whatever", 0},
        {"key string needed but not given", Scrambled(plain, KeyFor("secret")), nullptr, -1},
        {"wrong key string", Scrambled(plain, KeyFor("secret")), "secreT", -1},
        {"key string given", Scrambled(plain, KeyFor("secret")), "secret", 0},
    };
    for (const Case& c : cases) {
        for (Mode mode : {Mode::File, Mode::Memory}) {
            SCOPED_TRACE(std::string(c.what) + (mode == Mode::File ? " file" : " memory"));
            Bytes image;
            Archive archive {};
            ASSERT_EQ(Open(&archive, mode, c.stored, c.keyString, &image), c.result);
            // A refused open leaves no source file behind, and in memory mode the buffer keeps its
            // scrambled bytes.
            if (c.result != 0) {
                EXPECT_EQ(archive.sourceFile, 0);
                if (mode == Mode::Memory) {
                    EXPECT_EQ(image, c.stored);
                }
                continue;
            }
            // Later reads use the key that matched, fallback included.
            const ArchiveFileEntry* entry = FindArchiveEntry(&archive, "sounds/bom.wav");
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(StoredContents(&archive, entry), "boom");
            CloseArchive(&archive);
            if (mode == Mode::Memory) {
                EXPECT_EQ(image, c.stored);
            }
        }
    }
}

TEST(ArchiveOpen, OpenTwiceFailsAndCloseOfAClosedArchiveDoesNothing)
{
    Bytes stored = Scrambled(Build(GameTree(false), 2).bytes, KeyFor(nullptr));
    Bytes image = stored;
    Archive archive {};
    // Closing an archive that was never opened returns 0.
    EXPECT_EQ(CloseArchive(&archive), 0);
    ASSERT_EQ(OpenArchiveMemory(&archive, image.data(), image.size(), nullptr), 0);
    Bytes other = stored;
    // A second open of an archive that is already open fails, leaves the new buffer untouched and
    // keeps the first image.
    EXPECT_EQ(OpenArchiveMemory(&archive, other.data(), other.size(), nullptr), -1);
    EXPECT_EQ(other, stored);
    EXPECT_EQ(archive.image, image.data());
    CloseArchive(&archive);

    // A file that does not exist cannot be opened.
    EXPECT_EQ(OpenArchiveFile(&archive, (testing::TempDir() + "no such archive.dat").c_str(), nullptr), -1);
}

TEST(ArchiveOpen, CodePagesDecideTheLeadByteRuleOfNames)
{
    struct Case {
        uint32_t codePage;
        std::string stored;  // name as written in the archive
        bool directory;      // stored names a directory holding file.txt
        std::string lookup;
        bool found;
    };
    const Case cases[] = {
        // Shift-JIS: 0x83 0x5C is one character; its 0x5C does not split the path
        {932, "\x83\x5C"
              "dir",
         true, "\x83\x5C"
               "DIR/file.txt",
         true},
        // the byte after a lead byte keeps its case
        {932, "\x83"
              "a.txt",
         false, "\x83"
                "a.TXT",
         true},
        {932, "\x83"
              "a.txt",
         false, "\x83"
                "A.TXT",
         false},
        {949, "\xB0"
              "a.txt",
         false, "/\xB0"
                "a.TXT",
         true},
        {949, "\xB0"
              "a.txt",
         false, "\xB0"
                "A.TXT",
         false},
        // 1252 uses the Shift-JIS rule: 0xA0 begins nothing, so "a" is upper-cased
        {1252, "\xA0"
               "a.txt",
         false, "\xA0"
                "A.TXT",
         true},
        {949, "\xA0"
              "a.txt",
         false, "\xA0"
                "A.TXT",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        // The stored name becomes either a directory holding file.txt, which is looked up through
        // it, or a file at the root.
        Node root = c.directory ? Directory("", {Directory(c.stored, {File("file.txt", "x")})})
                                : Directory("", {File(c.stored, "x")});
        Bytes image = Scrambled(Build(root, 4, c.codePage).bytes, KeyFor(nullptr));
        Archive archive {};
        ASSERT_EQ(OpenArchiveMemory(&archive, image.data(), image.size(), nullptr), 0);
        // The archive's rule type has to come from the code page written in its header.
        EXPECT_EQ(archive.charCodeType, CharCodeTypeFromCodePage(c.codePage));
        EXPECT_EQ(FindArchiveEntry(&archive, c.lookup.c_str()) != nullptr, c.found) << c.lookup;
        CloseArchive(&archive);
    }
}

// ---- Directories and lookups ----

struct OpenGameArchive {
    // The image is kept next to the archive so that the memory it was opened on stays alive until
    // it is closed.
    Bytes image;
    Archive archive {};
};

void OpenGame(OpenGameArchive* open)
{
    // A version 4 tree with a compressed title.png, scrambled with the key from no key string.
    open->image = Scrambled(Build(GameTree(true), 4, 932).bytes, KeyFor(nullptr));
    ASSERT_EQ(OpenArchiveMemory(&open->archive, open->image.data(), open->image.size(), nullptr), 0);
}

uint32_t Current(const Archive& archive)
{
    // The current directory as a byte offset into the directory table, comparable with Root,
    // Graphics, Sounds and Sub.
    return static_cast<uint32_t>(reinterpret_cast<uint8_t*>(archive.currentDirectory) - archive.directoryTable);
}

// Offsets of the 16-byte directory records in breadth-first order.
constexpr uint32_t Root = 0, Graphics = 16, Sounds = 32, Sub = 48;

TEST(ArchiveDirectories, ChangeArchiveDirectory)
{
    struct Case {
        uint32_t from;
        const char* path;
        int result;
        uint32_t to;
        std::string lastName;  // upper-cased form handed back; "-" when not checked
    };
    // The lastName column gives the form of the last component tried; on failure it is the
    // component that stopped the walk.
    const Case cases[] = {
        {Graphics, ".", 0, Graphics, "-"},
        {Sub, "/", 0, Root, "-"},
        {Sub, "\\", 0, Root, "-"},
        {Root, "..", -1, Root, "-"},
        {Sub, "..", 0, Graphics, "-"},
        {Root, "graphics", 0, Graphics, "GRAPHICS"},
        {Root, "nothing", -1, Root, "NOTHING"},
        {Root, "GRAPHICS\\SUB", 0, Sub, "SUB"},
        {Root, "graphics/sub/", 0, Sub, "SUB"},
        {Sounds, "/graphics/Sub", 0, Sub, "SUB"},
        {Graphics, "sub", 0, Sub, "SUB"},
        {Graphics, "../sounds", -1, Graphics, ".."},  // ".." inside a path is a plain name
        {Root, "graphics/../sounds", -1, Graphics, ".."},
        {Root, "graphics/missing/sub", -1, Graphics, "MISSING"},  // stays at the deepest directory reached
        {Root, "graphics/title.png", -1, Graphics, "TITLE.PNG"},  // a file is no directory
        {Root, "graphics//sub", -1, Root, "SUB"},                 // an empty component goes to the root
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        OpenGameArchive open;
        OpenGame(&open);
        Archive& archive = open.archive;
        // The starting directory is set directly, so each case can begin anywhere in the tree.
        archive.currentDirectory = reinterpret_cast<ArchiveDirectory*>(archive.directoryTable + c.from);
        ArchiveName name {};
        EXPECT_EQ(ChangeArchiveDirectory(&archive, c.path, &name), c.result);
        EXPECT_EQ(Current(archive), c.to);
        if (c.lastName != "-") {
            // The form is read as a C string, which works because its padding always holds a zero
            // byte.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(name.upperName)), c.lastName);
        }
        // Without a place for the form the walk goes the same way.
        archive.currentDirectory = reinterpret_cast<ArchiveDirectory*>(archive.directoryTable + c.from);
        EXPECT_EQ(ChangeArchiveDirectory(&archive, c.path, nullptr), c.result);
        EXPECT_EQ(Current(archive), c.to);
        CloseArchive(&archive);
    }
}

TEST(ArchiveDirectories, FindArchiveEntry)
{
    struct Case {
        uint32_t from;
        const char* path;
        const char* contents;  // nullptr: nothing found
    };
    const Case cases[] = {
        {Root, "readme.txt", "read me"},
        {Root, "graphics/frame.png", "frame bytes"},
        {Root, "GRAPHICS\\FRAME.PNG", "frame bytes"},
        {Root, "GrApHiCs/FrAmE.pNg", "frame bytes"},
        {Graphics, "/graphics/frame.png", "frame bytes"},
        {Graphics, "frame.png", "frame bytes"},
        {Graphics, "/readme.txt", "read me"},
        {Root, "graphics/sub/deep.txt", "deep"},
        {Root, "graphics", nullptr},  // a directory is not a file
        {Root, "graphics/", nullptr},
        {Root, "graphics/sub", nullptr},
        {Root, "frame.png", nullptr},
        {Root, "graphics/missing.png", nullptr},
        {Root, "graphics/nothing/frame.png", nullptr},
        {Root, "graphics/frame.png/more", nullptr},  // a file is no directory on the way
        {Root, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        OpenGameArchive open;
        OpenGame(&open);
        Archive& archive = open.archive;
        archive.currentDirectory = reinterpret_cast<ArchiveDirectory*>(archive.directoryTable + c.from);
        const ArchiveFileEntry* entry = FindArchiveEntry(&archive, c.path);
        // A lookup must never move the current directory, whether or not it finds anything.
        EXPECT_EQ(Current(archive), c.from);
        if (c.contents == nullptr) {
            EXPECT_EQ(entry, nullptr);
            // A failing location lookup must accept null outputs.
            EXPECT_EQ(GetArchiveEntryLocation(&archive, c.path, nullptr, nullptr), -1);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(StoredContents(&archive, entry), c.contents);
            uint64_t offset = 0;
            uint32_t size = 0;
            EXPECT_EQ(GetArchiveEntryLocation(&archive, c.path, &offset, &size), 0);
            // For a stored entry, the location is dataStart plus the entry's offset, and size is
            // its length.
            EXPECT_EQ(offset, uint64_t {archive.header.dataStart} + entry->dataOffset);
            EXPECT_EQ(size, strlen(c.contents));
        }
        CloseArchive(&archive);
    }
}

// ---- Damaged archives ----

// Each damage is applied to the plain bytes of the game tree (version 2)
// before scrambling; every one must be refused in both modes, leave the
// archive closed and the memory image as it was.
TEST(ArchiveOpen, RefusesDamagedArchives)
{
    const Built built = Build(GameTree(false), 2);
    // The header's table size at offset 4 limits every offset within the table block.
    const uint32_t tableSize = GetU32(built.bytes, 4);
    auto directory = [&](uint32_t record, uint32_t field) { return built.directoryTable + record + field; };
    // Root entries in order: graphics, sounds, readme.txt.
    auto rootEntry = [&](uint32_t index, uint32_t field) { return built.fileTable + index * 44 + field; };
    // Graphics lists title.png, frame.png and sub, so sub is entry 2 of the run that graphics'
    // record starts at field 12.
    auto graphicsSubEntry = [&](uint32_t field) {
        return built.fileTable + GetU32(built.bytes, directory(Graphics, 12)) + 2 * 44 + field;
    };

    using enum ArchiveError;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        ArchiveError reason;  // of the open, from a file and from memory alike
    };
    // The header offsets the damages touch are: magic in the first bytes, version at 2, table size
    // at 4, table offset at 12, file-table offset at 16, directory-table offset at 20 and code
    // page at 24. In directory records, field 4 is the parent, 8 the entry count and 12 the first
    // entry. In entries, field 0 is the name offset and 32 the directory.
    const Case cases[] = {
        {"truncated to 6 bytes", [](Bytes& b) { b.resize(6); }, NotAnArchive},
        {"truncated inside the header", [](Bytes& b) { b.resize(20); }, NotAnArchive},
        {"truncated inside the tables", [](Bytes& b) { b.pop_back(); }, TableOutsideFile},
        {"version 5", [](Bytes& b) { PutU16(b, 2, 5); }, VersionTooNew},
        {"wrong magic", [](Bytes& b) { b[1] = 'Y'; }, NotAnArchive},
        {"table block past the end", [&](Bytes& b) { PutU32(b, 12, b.size() - 4); }, TableOutsideFile},
        {"table size past the end", [&](Bytes& b) { PutU32(b, 4, tableSize + 1); }, TableOutsideFile},
        {"table size huge", [](Bytes& b) { PutU32(b, 4, 0xFFFFFFF0); }, TableOutsideFile},
        {"table offset huge", [](Bytes& b) { PutU32(b, 12, 0xFFFFFFF0); }, TableOutsideFile},
        {"file table outside the block", [&](Bytes& b) { PutU32(b, 16, tableSize + 100); }, TablesOutsideBlock},
        {"root record outside the block", [&](Bytes& b) { PutU32(b, 20, tableSize - 8); }, TablesOutsideBlock},
        {"directory record outside", [&](Bytes& b) { PutU32(b, rootEntry(0, 32), 0x10000000); }, TablesOutsideBlock},
        {"entry count too large", [&](Bytes& b) { PutU32(b, directory(Root, 8), 1000); }, TablesOutsideBlock},
        {"entry count overflowing", [&](Bytes& b) { PutU32(b, directory(Root, 8), 0x80000000); }, TablesOutsideBlock},
        {"first entry outside", [&](Bytes& b) { PutU32(b, directory(Sounds, 12), tableSize); }, TablesOutsideBlock},
        {"name offset outside", [&](Bytes& b) { PutU32(b, rootEntry(2, 0), tableSize - 2); }, TablesOutsideBlock},
        {"name record running out", [&](Bytes& b) { PutU16(b, built.tableOffset, 0xFFFF); }, TablesOutsideBlock},
        {"subdirectory pointing at the root", [&](Bytes& b) { PutU32(b, graphicsSubEntry(32), 0); }, FoldersNotATree},
        {"directory containing itself", [&](Bytes& b) { PutU32(b, graphicsSubEntry(32), Graphics); }, FoldersNotATree},
        {"two entries sharing one directory", [&](Bytes& b) { PutU32(b, rootEntry(1, 32), Graphics); }, FoldersNotATree},
        {"parent link outside", [&](Bytes& b) { PutU32(b, directory(Sub, 4), 0x7FFFFFF0); }, FoldersNotATree},
        {"parent link to no directory", [&](Bytes& b) { PutU32(b, directory(Sub, 4), 8); }, FoldersNotATree},
        // Every file-table entry belongs to one directory.
        {"two directories listing the same entries",
         [&](Bytes& b) { PutU32(b, directory(Sounds, 12), GetU32(b, directory(Graphics, 12))); }, EntryListedTwice},
        {"a run of entries reaching into the next directory's",
         [&](Bytes& b) { PutU32(b, directory(Graphics, 8), 4); }, EntryListedTwice},
        {"a run starting inside another entry",
         [&](Bytes& b) { PutU32(b, directory(Sounds, 12), GetU32(b, directory(Graphics, 12)) + 4); }, EntryListedTwice},
        {"a directory listing the root's entries", [&](Bytes& b) { PutU32(b, directory(Sub, 12), 0); }, EntryListedTwice},
        {"many folders all listing the same many entries", [](Bytes& b) { b = SharedEntriesArchive(3000, 3000).bytes; },
         EntryListedTwice},
        // What a name shows (its written copy) must be what a lookup finds (its
        // upper-cased copy, word count and checksum). The first name record is
        // "graphics": 3 words, "GRAPHICS" then "graphics".
        {"upper-case copy naming another file", [&](Bytes& b) { std::swap(b[built.tableOffset + 10], b[built.tableOffset + 11]); },
         NameNotAsWritten},
        {"word count not the written name's", [&](Bytes& b) { PutU16(b, built.tableOffset, 2); }, NameNotAsWritten},
        {"checksum not the written name's", [&](Bytes& b) { b[built.tableOffset + 2]++; }, NameNotAsWritten},
        {"written name without its zero byte", [&](Bytes& b) { memset(&b[built.tableOffset + 24], 'x', 4); }, NameNotAsWritten},
        // 0xA0 begins two bytes under code page 949, so its "a" keeps its case.
        {"names upper-cased by another code page's rule",
         [](Bytes& b) {
             // The names are upper-cased under 1252's rule, but the header then claims 949, whose
             // rule would keep the "a" lower-case.
             b = Build(Directory("", {File("\xA0"
                                           "a.txt",
                                           "x")}),
                       4, 1252)
                     .bytes;
             PutU32(b, 24, 949);
         },
         NameNotAsWritten},
        {"name longer than a lookup matches", [](Bytes& b) { b = Build(Directory("", {File(std::string(1024, 'n'), "x")}), 2).bytes; },
         NameTooLong},
    };

    for (const Case& c : cases) {
        for (Mode mode : {Mode::File, Mode::Memory}) {
            SCOPED_TRACE(std::string(c.what) + (mode == Mode::File ? " file" : " memory"));
            // Each case starts from a fresh copy of the plain bytes, so a damage never carries
            // over into the next case.
            Bytes plain = built.bytes;
            c.damage(plain);
            Bytes stored = Scrambled(plain, KeyFor(nullptr));
            Bytes image;
            Archive archive {};
            ArchiveError reason = None;
            // The open must fail, and report the same reason from a file as from memory.
            EXPECT_EQ(Open(&archive, mode, stored, nullptr, &image, &reason), -1);
            EXPECT_EQ(reason, c.reason) << ArchiveErrorText(reason);
            // A refused open must leave every resource field empty, just as a never-opened archive
            // has them.
            EXPECT_EQ(archive.sourceFile, 0);
            EXPECT_EQ(archive.image, nullptr);
            EXPECT_EQ(archive.tableBlock, nullptr);
            if (mode == Mode::Memory) {
                EXPECT_EQ(image, stored);
            }
        }
    }
}

// An empty directory's first-entry offset is never read, so a writer may
// leave any value there.
TEST(ArchiveOpen, EmptyDirectoryWithAnyFirstEntryOffset)
{
    Built built = Build(Directory("", {Directory("empty", {}), File("a.txt", "a")}), 3);
    // Field 12 of the record at offset 16, the empty directory, is its first-entry offset, here
    // set to all ones.
    PutU32(built.bytes, built.directoryTable + 16 + 12, 0xFFFFFFFF);
    Bytes image = Scrambled(built.bytes, KeyFor(nullptr));
    Archive archive {};
    ASSERT_EQ(OpenArchiveMemory(&archive, image.data(), image.size(), nullptr), 0);
    EXPECT_EQ(FindArchiveEntry(&archive, "empty/a.txt"), nullptr);
    EXPECT_NE(FindArchiveEntry(&archive, "a.txt"), nullptr);
    // Entering the empty directory works, nothing is found inside it, and ".." leads back to the
    // root.
    EXPECT_EQ(ChangeArchiveDirectory(&archive, "empty", nullptr), 0);
    EXPECT_EQ(FindArchiveEntry(&archive, "a.txt"), nullptr);
    EXPECT_EQ(ChangeArchiveDirectory(&archive, "..", nullptr), 0);
    EXPECT_EQ(Current(archive), Root);
    CloseArchive(&archive);
}

// Folders nest at most ArchiveMaxFolderDepth deep; one more is refused
// before any walk could recurse that deep.
TEST(ArchiveOpen, FoldersNestAtMostTheDepthLimit)
{
    for (int depth : {ArchiveMaxFolderDepth, ArchiveMaxFolderDepth + 1}) {
        SCOPED_TRACE(depth);
        Node chain = File("bottom.txt", "x");
        std::string path = "bottom.txt";
        for (int i = 0; i < depth; i++) {
            // Each pass wraps the chain in one more directory named "d" and lengthens the path to
            // match.
            chain = Directory("d", {chain});
            path = "d/" + path;
        }
        Bytes stored = Scrambled(Build(Directory("", {chain}), 4, 932).bytes, KeyFor(nullptr));
        Bytes image;
        Archive archive {};
        ArchiveError reason = ArchiveError::None;
        bool fits = depth <= ArchiveMaxFolderDepth;
        // Opened from a file, so the depth check runs on the file path of opening.
        ASSERT_EQ(Open(&archive, Mode::File, stored, nullptr, &image, &reason), fits ? 0 : -1);
        if (!fits) {
            EXPECT_EQ(reason, ArchiveError::FoldersTooDeep);
            continue;
        }
        EXPECT_NE(FindArchiveEntry(&archive, path.c_str()), nullptr);
        CloseArchive(&archive);
    }
}

TEST(ArchiveOpen, FailedAllocationRefusesCleanly)
{
    Bytes stored = Scrambled(Build(GameTree(false), 3).bytes, KeyFor(nullptr));
    // The table block and the four maps of the table check.
    for (int allowed = 0; allowed < 6; allowed++) {
        for (Mode mode : {Mode::File, Mode::Memory}) {
            Bytes image;
            Archive archive {};
            // The hook is set just before the open and reset with -1 just after, so only the open
            // runs under the allocation limit.
            KitSetAllocFailAfter(allowed);
            int result = Open(&archive, mode, stored, nullptr, &image);
            KitSetAllocFailAfter(-1);
            // Some limits let every allocation of the open succeed; such opens must then close
            // normally.
            if (result == 0) {
                CloseArchive(&archive);
                continue;
            }
            EXPECT_EQ(archive.sourceFile, 0);
            if (mode == Mode::Memory) {
                EXPECT_EQ(image, stored);
            }
        }
    }
}

// Random damage anywhere in the tables: whatever opens must be safe to walk
// (the sanitizer build checks every read), and a refused image comes back
// unchanged.
TEST(ArchiveOpen, SurvivesRandomDamageToTheTables)
{
    const Built built = Build(GameTree(true), 4, 932);
    const char* paths[] = {"graphics/title.png", "graphics/sub/deep.txt", "/sounds/bom.wav", "readme.txt",
                           "graphics/../readme.txt", "graphics//frame.png"};
    // A fixed seed makes every round repeat exactly, so a failing round number can be rerun.
    std::mt19937 random(777);
    for (int round = 0; round < 3000; round++) {
        Bytes plain = built.bytes;
        int flips = 1 + random() % 4;
        for (int i = 0; i < flips; i++) {
            // Damage lands only from the table offset onward, so the header stays readable and the
            // table checks are what get tested.
            size_t at = built.tableOffset + random() % (plain.size() - built.tableOffset);
            // One write in three is 0xFF, a value likely to push counts and offsets out of range;
            // the rest are random bytes.
            plain[at] = random() % 3 == 0 ? 0xFF : static_cast<uint8_t>(random());
        }
        Bytes stored = Scrambled(plain, KeyFor(nullptr));
        Bytes image = stored;
        Archive archive {};
        if (OpenArchiveMemory(&archive, image.data(), image.size(), nullptr) != 0) {
            ASSERT_EQ(image, stored) << "round " << round;
            continue;
        }
        // The results are not checked; every lookup and directory change simply has to run to
        // completion on whatever opened.
        for (const char* path : paths) {
            FindArchiveEntry(&archive, path);
            ChangeArchiveDirectory(&archive, path, nullptr);
            ChangeArchiveDirectory(&archive, "..", nullptr);
        }
        CloseArchive(&archive);
        // After closing, the memory image has to be scrambled back to its stored bytes.
        ASSERT_EQ(image, stored) << "round " << round;
    }
}

}  // namespace
