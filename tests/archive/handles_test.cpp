// Handles of the archive operation set: files inside archives and plain
// files opened, read, sought, told and closed through one kind of handle.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "kit/kit_internal.h"
#include "tests/archive/layer_fixture.h"

namespace layer_test {
namespace {

// Bytes that the encoder can shorten but that still differ along the way.
std::string PatternBytes(size_t count, unsigned seed)
{
    // Seeding the generator keeps the bytes the same on every run. Once more than 16 bytes exist,
    // about one step in three copies 5 to 14 bytes from the last 16, which gives the encoder
    // repeats to shorten; the other steps add one random byte. A copy can run past count, so
    // resize cuts the overshoot. For example, a 14-byte copy at 995 bytes reaches 1009 and is cut
    // back to 1000.
    std::mt19937 random(seed);
    std::string bytes;
    while (bytes.size() < count) {
        if (random() % 3 == 0 && bytes.size() > 16) {
            bytes += bytes.substr(bytes.size() - 16, 5 + random() % 10);
        } else {
            bytes += static_cast<char>(random() % 256);
        }
    }
    bytes.resize(count);
    return bytes;
}

Node FileOf(const std::string& name, const std::string& contents, bool compressed)
{
    // A compressed entry carries both its plain contents and the block Compressed makes from them;
    // a stored entry carries the contents alone.
    return compressed ? CompressedFile(name, contents, Compressed(contents)) : File(name, contents);
}

// Elements are one byte wide, so each read returns a byte count, and the loop ends at the first
// read that gives 0 or less. With the default chunk of 7, the 13 bytes "title picture" come in
// reads of 7 and 6, then a 0 ends it.
std::string ReadRest(StreamHandle file, size_t chunk = 7)
{
    std::string all;
    std::vector<char> buffer(chunk);
    int64_t got;
    while ((got = ArchiveLayerRead(buffer.data(), 1, chunk, file)) > 0) {
        all.append(buffer.data(), static_cast<size_t>(got));
    }
    return all;
}

// One archive format version, paired with whether the entry is compressed; Kinds runs stored and
// compressed entries across versions 4, 1 and 2.
struct Kind {
    const char* name;
    uint16_t version;
    bool compressed;
};
const Kind Kinds[] = {
    {"stored v4", 4, false},
    {"compressed v4", 4, true},
    {"stored v1", 1, false},
    {"compressed v2", 2, true},
};

TEST_F(LayerTest, WholeFilePatternReadsAnArchivedFile)
{
    std::string contents = PatternBytes(1000, 1);
    for (const Kind& kind : Kinds) {
        SCOPED_TRACE(kind.name);
        // The entry sits in a nested directory, so the path is resolved through two directory
        // levels inside data.dat.
        WriteArchive("data.dat", Directory("", {Directory("sounds", {FileOf("bom.wav", contents, kind.compressed)})}),
                     kind.version);
        StreamHandle file = ArchiveLayerOpen("data/sounds/bom.wav", 0, 1, 0);
        ASSERT_NE(file, 0);
        // The top four bits of a handle carry the tag; the low bits hold the slot, as the refusal
        // test recovers it by masking the tag off.
        EXPECT_EQ(static_cast<uint32_t>(file) & 0xF0000000u, StreamHandleTag);
        // An open file holds one reference on its archive for as long as it stays open.
        EXPECT_EQ(ReferencesOf("data.dat"), 1);
        EXPECT_EQ(ArchiveLayerOpenFileCount(), 1);
        // Origin 2 counts from the end and origin 0 from the start, so this pair measures the size
        // and rewinds.
        EXPECT_EQ(ArchiveLayerSeek(file, 0, 2), 0);
        EXPECT_EQ(ArchiveLayerTell(file), 1000);
        EXPECT_EQ(ArchiveLayerSeek(file, 0, 0), 0);
        std::string buffer(1000, '\0');
        // The whole contents fit one 1000-byte element, so the read counts 1 element, not 1000
        // bytes.
        EXPECT_EQ(ArchiveLayerRead(buffer.data(), 1000, 1, file), 1);
        EXPECT_EQ(buffer, contents);
        // An open handle answers the idle check with 1.
        EXPECT_EQ(ArchiveLayerIdleCheck(file), 1);
        EXPECT_EQ(ArchiveLayerClose(file), 0);
        EXPECT_EQ(ReferencesOf("data.dat"), 0);
        EXPECT_EQ(ArchiveLayerOpenFileCount(), 0);
        // The archive stays open without references until it is released.
        EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 1);
        // Each kind rewrites data.dat, so the loop ends with no archive open and the layer's memo
        // cleared before the next write.
        ReleaseUnusedArchives();
        ArchiveLayerForgetMemo();
    }
}

TEST_F(LayerTest, ElementReadsCountWholeElementsAndTheEndIsMetByTheNextRead)
{
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "stored");
        WriteArchive("data.dat", Directory("", {FileOf("ten.bin", "0123456789", compressed)}));
        StreamHandle file = ArchiveLayerOpen("data/ten.bin", 0, 1, 0);
        ASSERT_NE(file, 0);
        char buffer[13] = {};
        // Three 4-byte elements ask for 12 bytes, but only 10 remain. Two whole elements (8 bytes)
        // are counted, all 10 bytes are copied, and the position moves to 10.
        EXPECT_EQ(ArchiveLayerRead(buffer, 4, 3, file), 2);
        EXPECT_STREQ(buffer, "0123456789");  // the partial element is copied too
        EXPECT_EQ(ArchiveLayerTell(file), 10);
        EXPECT_EQ(ArchiveLayerEof(file), 0);  // reading the last byte is not the end yet
        // Only a read that finds nothing left sets the end flag; the next line shows it reads -1.
        EXPECT_EQ(ArchiveLayerRead(buffer, 4, 3, file), 0);
        EXPECT_EQ(ArchiveLayerEof(file), -1);
        EXPECT_EQ(ArchiveLayerRead(buffer, 1, 1, file), 0);
        // A seek, even by 0 from the current position, clears the end flag.
        EXPECT_EQ(ArchiveLayerSeek(file, 0, 1), 0);
        EXPECT_EQ(ArchiveLayerEof(file), 0);

        // Element size 0 and count 0 read nothing and leave the position.
        ArchiveLayerSeek(file, 3, 0);
        EXPECT_EQ(ArchiveLayerRead(buffer, 0, 5, file), 0);
        EXPECT_EQ(ArchiveLayerRead(buffer, 5, 0, file), 0);
        EXPECT_EQ(ArchiveLayerTell(file), 3);
        EXPECT_EQ(ArchiveLayerEof(file), 0);

        // Requests beyond 2^31 - 1 bytes, or whose size overflows, are cut to whole elements.
        EXPECT_EQ(ArchiveLayerRead(buffer, 1, std::numeric_limits<size_t>::max(), file), 7);
        ArchiveLayerSeek(file, 0, 0);
        // 2 × (max/2 + 3) overflows size_t. From position 0 the 10 bytes still give 5 whole
        // elements.
        EXPECT_EQ(ArchiveLayerRead(buffer, 2, std::numeric_limits<size_t>::max() / 2 + 3, file), 5);
        ArchiveLayerSeek(file, 0, 0);
        // No element of the largest size can fit, so nothing is counted and the position stays at
        // 0.
        EXPECT_EQ(ArchiveLayerRead(buffer, std::numeric_limits<size_t>::max(), 2, file), 0);
        EXPECT_EQ(ArchiveLayerTell(file), 0);
        ArchiveLayerClose(file);
        ReleaseUnusedArchives();
        ArchiveLayerForgetMemo();
    }
}

// Each case first seeks to 6. Origin 1 is relative to 6, and origins outside 0 to 2 (7 and -1) act
// as from the start. Every result is clamped to 0..10, and the seek still returns 0. For example,
// {1, -7} gives -1, which clamps to 0. {1, Huge} would overflow int64 if added plainly, yet it
// lands at 10.
TEST_F(LayerTest, SeekOriginsAndClamping)
{
    WriteArchive("data.dat", Directory("", {File("ten.bin", "0123456789")}));
    StreamHandle file = ArchiveLayerOpen("data/ten.bin", 0, 1, 0);
    ASSERT_NE(file, 0);
    constexpr int64_t Huge = std::numeric_limits<int64_t>::max();
    constexpr int64_t Least = std::numeric_limits<int64_t>::min();
    struct Case {
        int origin;
        int64_t offset;
        int64_t position;
    } cases[] = {
        {2, 5, 10},
        {0, -3, 0},
        {7, 4, 4},
        {-1, 2, 2},
        {0, 11, 10},
        {2, -3, 7},
        {2, -11, 0},
        {1, -2, 4},
        {1, 3, 9},
        {1, 5, 10},
        {1, -7, 0},
        {1, Huge, 10},
        {1, Least, 0},
        {2, Huge, 10},
        {0, Least, 0},
    };
    for (const Case& c : cases) {
        ArchiveLayerSeek(file, 6, 0);
        EXPECT_EQ(ArchiveLayerSeek(file, c.offset, c.origin), 0);
        EXPECT_EQ(ArchiveLayerTell(file), c.position) << c.origin << " " << c.offset;
    }
    // A read at the position a seek chose reads from there.
    ArchiveLayerSeek(file, -4, 2);
    char buffer[8] = {};
    EXPECT_EQ(ArchiveLayerRead(buffer, 1, 8, file), 4);
    EXPECT_STREQ(buffer, "6789");
}

TEST_F(LayerTest, EmptyEntryEndsAtTheFirstRead)
{
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "stored");
        WriteArchive("data.dat", Directory("", {FileOf("empty.bin", "", compressed)}));
        StreamHandle file = ArchiveLayerOpen("data/empty.bin", 0, 1, 0);
        ASSERT_NE(file, 0);
        char buffer[4];
        // An empty entry is not at its end before the first read; only the first read, which gets
        // 0, sets the flag.
        EXPECT_EQ(ArchiveLayerEof(file), 0);
        EXPECT_EQ(ArchiveLayerRead(buffer, 1, 4, file), 0);
        EXPECT_EQ(ArchiveLayerEof(file), -1);
        // The end of an empty entry is 0.
        EXPECT_EQ(ArchiveLayerSeek(file, 0, 2), 0);
        EXPECT_EQ(ArchiveLayerTell(file), 0);
        ArchiveLayerClose(file);
        ReleaseUnusedArchives();
        ArchiveLayerForgetMemo();
    }
}

TEST_F(LayerTest, MissingFileInsideTheArchiveFailsAndGivesTheReferenceBack)
{
    // GameTree holds graphics/title.png with "title picture", as the last read shows.
    WriteArchive("data.dat", GameTree());
    // A loose file sits at the same path as a missing entry. While data.dat exists, that open
    // fails and does not fall back to the loose file.
    WriteLoose("data/graphics/none.png", "a loose file that must not be read");
    StreamHandle title = ArchiveLayerOpen("data/graphics/title.png", 0, 1, 0);
    ASSERT_NE(title, 0);
    ASSERT_EQ(ReferencesOf("data.dat"), 1);
    // The cases are a missing entry, the directory itself with and without a slash, and a file in
    // a missing directory.
    for (const char* path : {"data/graphics/none.png", "data/graphics", "data/graphics/", "data/nowhere/x.png"}) {
        EXPECT_EQ(ArchiveLayerOpen(path, 0, 1, 0), 0) << path;
        EXPECT_EQ(std::string(KitLastError()), std::string("cannot open ") + path + ": no such file in the archive");
        // Each failed open gives back any reference it took, so only title's reference remains.
        EXPECT_EQ(ReferencesOf("data.dat"), 1) << path;
    }
    EXPECT_EQ(ArchiveLayerOpenFileCount(), 1);
    // A missing entry is reported through KitLastError and writes nothing to the log.
    EXPECT_TRUE(logLines.empty());
    // The handle opened before the failures still reads its own entry from the start.
    EXPECT_EQ(ReadRest(title), "title picture");
}

TEST_F(LayerTest, OpenFileKeepsItsArchiveOpenUntilClosed)
{
    WriteArchive("data.dat", GameTree());
    StreamHandle file = ArchiveLayerOpen("data/graphics/title.png", 0, 1, 0);
    ASSERT_NE(file, 0);
    // ReleaseUnusedArchives leaves an archive that an open file still references.
    ReleaseUnusedArchives();
    EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 1);
    EXPECT_EQ(ReadRest(file), "title picture");
    ArchiveLayerClose(file);
    // Once the last file is closed, the same release drops the archive.
    ReleaseUnusedArchives();
    EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 0);
}

TEST_F(LayerTest, WithoutAnArchiveThePlainFileIsUsed)
{
    // No data.dat exists here, so the open goes to the loose file.
    WriteLoose("data/graphics/title.png", "loose title");
    StreamHandle file = ArchiveLayerOpen("data/graphics/title.png", 0, 1, 0);
    ASSERT_NE(file, 0);
    const OpenFileRecord* record = ArchiveLayerOpenFile(file);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->isArchived, 0);
    EXPECT_EQ(ArchiveLayerSeek(file, 0, 2), 0);
    // "loose title" is 11 bytes long.
    EXPECT_EQ(ArchiveLayerTell(file), 11);
    EXPECT_EQ(ArchiveLayerSeek(file, 6, 0), 0);
    EXPECT_EQ(ArchiveLayerIdleCheck(file), 1);
    // From position 6, reads of 3 bytes give "tit", then "le", then 0, which also sets the end
    // flag checked next.
    EXPECT_EQ(ReadRest(file, 3), "title");
    EXPECT_EQ(ArchiveLayerEof(file), -1);
    EXPECT_EQ(ArchiveLayerClose(file), 0);
    EXPECT_EQ(ArchiveLayerOpenFileCount(), 0);
    // A missing loose file fails without taking a slot.
    EXPECT_EQ(ArchiveLayerOpen("data/graphics/none.png", 0, 1, 0), 0);
    EXPECT_EQ(ArchiveLayerOpenFileCount(), 0);

#ifndef _WIN32  // Windows keeps no FIFOs among its files
    // A FIFO named data.dat is no archive: the open neither waits for a
    // writer nor gives up on the loose file.
    ASSERT_EQ(mkfifo((play + "/data.dat").c_str(), 0644), 0);
    file = ArchiveLayerOpen("data/graphics/title.png", 0, 1, 0);
    ASSERT_NE(file, 0);
    EXPECT_EQ(ReadRest(file), "loose title");
    EXPECT_EQ(ArchiveLayerClose(file), 0);
    EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 0);
#endif
}

TEST_F(LayerTest, OverlongPathsDoNotOpenEvenAsPlainFiles)
{
    // The path is 5 + 200 + 1 + 100 = 306 bytes, over the 255-byte limit.
    std::string longPath = "data/" + std::string(200, 'x') + "/" + std::string(100, 'y');
    WriteLoose(longPath, "loose");
    EXPECT_EQ(ArchiveLayerOpen(longPath.c_str(), 0, 1, 0), 0);
    // The reason leads; the path after it is cut where the kit cuts reasons.
    EXPECT_EQ(std::string(KitLastError()).rfind("full path longer than 255 bytes: data/xxx", 0), 0u) << KitLastError();
    EXPECT_EQ(ArchiveLayerOpenFileCount(), 0);
}

TEST_F(LayerTest, HandlesThatNameNoOpenFileAreRefused)
{
    WriteArchive("data.dat", GameTree());
    StreamHandle file = ArchiveLayerOpen("data/graphics/title.png", 0, 1, 0);
    ASSERT_NE(file, 0);
    // Masking the tag off a live handle gives its slot number, from which the bad handles below
    // are built.
    int slot = static_cast<int>(static_cast<uint32_t>(file) & ~StreamHandleTag);
    EXPECT_EQ(ArchiveLayerTell(file), 0);

    // Without the tag a slot's number (a kit file handle, say) names nothing.
    const StreamHandle bad[] = {
        static_cast<StreamHandle>(slot),
        static_cast<StreamHandle>(0x30000000u | slot),
        static_cast<StreamHandle>(StreamHandleTag | (slot + 1)),
        static_cast<StreamHandle>(StreamHandleTag | MaxOpenFiles),
        static_cast<StreamHandle>(0xFFFFFFFFu),
        static_cast<StreamHandle>(0x0FFFFFFF),
        -1,
    };
    char buffer[4];
    const struct {
        const char* name;
        int64_t (*call)(StreamHandle handle, char* buffer);
    } operations[] = {
        {"close", [](StreamHandle h, char*) { return int64_t {ArchiveLayerClose(h)}; }},
        {"tell", [](StreamHandle h, char*) { return ArchiveLayerTell(h); }},
        {"seek", [](StreamHandle h, char*) { return int64_t {ArchiveLayerSeek(h, 0, 0)}; }},
        {"read", [](StreamHandle h, char* b) { return ArchiveLayerRead(b, 1, 4, h); }},
        {"eof", [](StreamHandle h, char*) { return int64_t {ArchiveLayerEof(h)}; }},
        {"idle check", [](StreamHandle h, char*) { return int64_t {ArchiveLayerIdleCheck(h)}; }},
    };
    // An error is set before each call, so the check proves that every operation writes its own
    // refusal. The expected text shows the handle in %#x form, for example 0x10000000.
    auto refused = [&](StreamHandle handle) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "no open file has the handle %#x", static_cast<unsigned>(handle));
        for (const auto& operation : operations) {
            SCOPED_TRACE(operation.name);
            KitFail("before");
            EXPECT_EQ(operation.call(handle, buffer), -1) << handle;
            EXPECT_STREQ(KitLastError(), expected);
        }
    };
    for (StreamHandle handle : bad) {
        refused(handle);
    }
    // After close, the once-valid handle is refused like the others, and a second close returns
    // -1.
    EXPECT_EQ(ArchiveLayerClose(file), 0);
    refused(file);
}

TEST_F(LayerTest, At512OpenFilesTheNextOpenFailsUntilOneCloses)
{
    WriteArchive("data.dat", GameTree());
    std::vector<StreamHandle> files;
    // Slots are handed out in order from 0, and each handle is the tag OR-ed with its slot.
    for (int i = 0; i < MaxOpenFiles; ++i) {
        files.push_back(ArchiveLayerOpen("data/graphics/title.png", 0, 1, 0));
        ASSERT_EQ(files.back(), static_cast<StreamHandle>(StreamHandleTag | i));
    }
    // The open past MaxOpenFiles fails with a reason and writes one log line.
    EXPECT_EQ(ArchiveLayerOpen("data/graphics/frame.png", 0, 1, 0), 0);
    EXPECT_STREQ(KitLastError(), "cannot open data/graphics/frame.png: all 512 file handles are open");
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], "同時に開けるファイルの数が限界を超えました\n");
    // Each of the 512 opens holds its own reference on the archive.
    EXPECT_EQ(ReferencesOf("data.dat"), MaxOpenFiles);

    // The slot freed by closing handle 100 is the one the next open takes.
    EXPECT_EQ(ArchiveLayerClose(files[100]), 0);
    StreamHandle frame = ArchiveLayerOpen("data/graphics/frame.png", 0, 1, 0);
    EXPECT_EQ(frame, static_cast<StreamHandle>(StreamHandleTag | 100));
    EXPECT_EQ(ReadRest(frame), "frame picture");
    EXPECT_EQ(ArchiveLayerOpenFileCount(), MaxOpenFiles);
}

TEST_F(LayerTest, OpenFailsCleanlyWhenMemoryRunsOut)
{
    WriteArchive("data.dat", Directory("", {FileOf("packed.bin", PatternBytes(3000, 2), true)}));
    // The archive is opened beforehand, so the open's own allocations are the first.
    int slot;
    // Resolving opens the archive, and releasing the reference leaves it open with none, so that
    // allocation is not counted below.
    ASSERT_EQ(ResolveArchivePath("data/packed.bin", &slot, nullptr, nullptr), 0);
    ReleaseArchiveReference(slot);

    // An allowance of 0 fails the open's first allocation.
    KitSetAllocFailAfter(0);
    EXPECT_EQ(ArchiveLayerOpen("data/packed.bin", 0, 1, 0), 0);
    EXPECT_STREQ(KitLastError(), "cannot open data/packed.bin: out of memory");
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], "ファイルの情報を格納するメモリの確保に失敗しました\n");

    // The record, the compressed block and the expanded copy: a failure at any
    // of them leaves no record and no reference.
    int allowed = 1;
    StreamHandle file = 0;
    // The allowance rises from 1 until an open succeeds. Each failure must leave no record and no
    // reference behind.
    for (; allowed < 8; ++allowed) {
        KitSetAllocFailAfter(allowed);
        file = ArchiveLayerOpen("data/packed.bin", 0, 1, 0);
        // The limit is lifted right after the open, so the checks and the next step run without
        // one.
        KitSetAllocFailAfter(-1);
        if (file != 0) {
            break;
        }
        EXPECT_STREQ(KitLastError(), "cannot open data/packed.bin: out of memory");
        EXPECT_EQ(ArchiveLayerOpenFileCount(), 0) << allowed;
        EXPECT_EQ(ReferencesOf("data.dat"), 0) << allowed;
    }
    // A compressed open first succeeds with 3 allocations: the record, the block and the expanded
    // copy.
    EXPECT_EQ(allowed, 3);
    EXPECT_NE(file, 0);
    // Only the failure at the first allocation logs a line. Failures at the block or the expanded
    // copy give a reason through KitLastError alone.
    EXPECT_EQ(logLines.size(), 1u);
}

TEST_F(LayerTest, CompressedAndStoredEntriesReadAlikeThroughAnySequence)
{
    std::string contents = PatternBytes(3000, 3);
    WriteArchive("data.dat", Directory("", {File("stored.bin", contents), FileOf("packed.bin", contents, true)}));
    StreamHandle stored = ArchiveLayerOpen("data/stored.bin", 0, 1, 0);
    StreamHandle packed = ArchiveLayerOpen("data/packed.bin", 0, 1, 0);
    ASSERT_NE(stored, 0);
    ASSERT_NE(packed, 0);
    // The compressed entry is read from an expanded copy; the stored one has none.
    ASSERT_NE(ArchiveLayerOpenFile(packed)->stream.expanded, nullptr);
    ASSERT_EQ(ArchiveLayerOpenFile(stored)->stream.expanded, nullptr);

    std::mt19937 random(7);
    for (int step = 0; step < 2000; ++step) {
        SCOPED_TRACE(step);
        // About a third of the steps seek, with origins 0 to 3 (3 being outside the usual range)
        // and offsets from -1000 to 2999. The rest read 1 to 40-byte elements, 0 to 19 at a time.
        if (random() % 3 == 0) {
            int origin = static_cast<int>(random() % 4);
            int64_t offset = static_cast<int64_t>(random() % 4000) - 1000;
            ASSERT_EQ(ArchiveLayerSeek(stored, offset, origin), ArchiveLayerSeek(packed, offset, origin));
        } else {
            size_t elementSize = 1 + random() % 40;
            size_t count = random() % 20;
            int64_t at = ArchiveLayerTell(stored);
            std::string a(elementSize * count, '\0');
            std::string b(elementSize * count, '\0');
            int64_t gotA = ArchiveLayerRead(a.data(), elementSize, count, stored);
            int64_t gotB = ArchiveLayerRead(b.data(), elementSize, count, packed);
            ASSERT_EQ(gotA, gotB);
            ASSERT_EQ(a, b);
            // The bytes consumed are the difference in position. For example, 7-byte elements at
            // 2990 consume the last 10 bytes but count 1 whole element.
            size_t copied = static_cast<size_t>(ArchiveLayerTell(stored) - at);
            ASSERT_EQ(a.substr(0, copied), contents.substr(static_cast<size_t>(at), copied));
            ASSERT_EQ(static_cast<size_t>(gotA), copied / elementSize);
        }
        ASSERT_EQ(ArchiveLayerTell(stored), ArchiveLayerTell(packed));
        ASSERT_EQ(ArchiveLayerEof(stored), ArchiveLayerEof(packed));
    }
}

TEST_F(LayerTest, InterleavedReadsOfTwoStoredEntriesEachGetTheirOwnBytes)
{
    std::string first = PatternBytes(500, 4);
    std::string second = PatternBytes(700, 5);
    WriteArchive("data.dat", Directory("", {File("first.bin", first), File("second.bin", second)}));
    StreamHandle a = ArchiveLayerOpen("data/first.bin", 0, 1, 0);
    StreamHandle b = ArchiveLayerOpen("data/second.bin", 0, 1, 0);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    std::string gotA, gotB;
    char buffer[13];
    for (;;) {
        // Reads of 13 and 11 bytes alternate, so the two entries of one archive are read across
        // each other while each keeps its own position.
        int64_t n = ArchiveLayerRead(buffer, 1, sizeof buffer, a);
        gotA.append(buffer, static_cast<size_t>(n));
        int64_t m = ArchiveLayerRead(buffer, 1, 11, b);
        gotB.append(buffer, static_cast<size_t>(m));
        if (n == 0 && m == 0) {
            break;
        }
    }
    EXPECT_EQ(gotA, first);
    EXPECT_EQ(gotB, second);
    // The two open entries hold two references on one archive.
    EXPECT_EQ(ReferencesOf("data.dat"), 2);
}

// ---- Damaged archives ----

TEST_F(LayerTest, EntriesWithDataOutsideTheFileOrBadBlocksDoNotOpen)
{
    std::string contents = PatternBytes(400, 6);
    Bytes block = Compressed(contents);
    Node tree = Directory("", {File("stored.bin", contents), CompressedFile("packed.bin", contents, block)});
    // The clean archive uses version 4. Each case patches one 32-bit word in a copy of it.
    Built clean = Build(tree, 4, 932);
    const uint32_t storedEntry = clean.fileTable;
    // The packed entry follows the stored one in the file table, one entrySize further on.
    const uint32_t packedEntry = clean.fileTable + clean.entrySize;
    // The block follows the 400 stored bytes after the header, and its first word is its decoded
    // size.
    const uint32_t blockAt = clean.headerSize + static_cast<uint32_t>(contents.size());
    const uint32_t fileSize = static_cast<uint32_t>(clean.bytes.size());
    ASSERT_EQ(GetU32(clean.bytes, blockAt), contents.size());

    struct Case {
        const char* what;
        const char* path;
        uint32_t at;
        uint32_t value;
        ArchiveError reason;  // None: the entry opens
    } cases[] = {
        {"data that ends at the end of the file", "data/stored.bin", storedEntry + 32,
         fileSize - clean.headerSize - 400, ArchiveError::None},
        {"data one byte past the end", "data/stored.bin", storedEntry + 32, fileSize - clean.headerSize - 399,
         ArchiveError::DataOutsideFile},
        {"data offset far outside", "data/stored.bin", storedEntry + 32, 0xFFFFFF00, ArchiveError::DataOutsideFile},
        {"size past the end", "data/stored.bin", storedEntry + 36, fileSize, ArchiveError::DataOutsideFile},
        {"largest size", "data/stored.bin", storedEntry + 36, 0xFFFFFFFF, ArchiveError::DataOutsideFile},
        {"block past the end", "data/packed.bin", packedEntry + 40, fileSize, ArchiveError::DataOutsideFile},
        {"entry size other than the block's", "data/packed.bin", packedEntry + 36, 401,
         ArchiveError::DecodedSizeDiffers},
        {"block decodes to another size", "data/packed.bin", blockAt, 399, ArchiveError::DecodedSizeDiffers},
        {"block claims a huge size", "data/packed.bin", blockAt, 0xFFFFFFF0, ArchiveError::DecodedSizeDiffers},
        {"block cut short", "data/packed.bin", blockAt + 4, 12, ArchiveError::BlockDamaged},
        {"block size too small for its header", "data/packed.bin", blockAt + 4, 3,
         ArchiveError::BlockShorterThanHeader},
        {"block shorter than its header", "data/packed.bin", packedEntry + 40, 5,
         ArchiveError::BlockShorterThanHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = clean.bytes;
        PutU32(damaged, c.at, c.value);
        WriteFile(play + "/data.dat", Scrambled(damaged, KeyFor(TestKey)));
        // The intact entry opens, keeping the archive open across the damaged open.
        const char* intact = std::strcmp(c.path, "data/stored.bin") == 0 ? "data/packed.bin" : "data/stored.bin";
        StreamHandle other = ArchiveLayerOpen(intact, 0, 1, 0);
        ASSERT_NE(other, 0);
        const bool opens = c.reason == ArchiveError::None;
        StreamHandle file = ArchiveLayerOpen(c.path, 0, 1, 0);
        EXPECT_EQ(file != 0, opens);
        EXPECT_EQ(ReferencesOf("data.dat"), opens ? 2 : 1);
        if (!opens) {
            EXPECT_EQ(std::string(KitLastError()), std::string("cannot open ") + c.path + ": " + ArchiveErrorText(c.reason));
        }
        if (file) {
            ArchiveLayerClose(file);
        }
        ArchiveLayerClose(other);
        ReleaseUnusedArchives();
        ArchiveLayerForgetMemo();
    }
    // Damage is reported only through KitLastError; nothing is logged.
    EXPECT_TRUE(logLines.empty());
}

// An entry and its block that agree on a size the block cannot reach (a few
// hundred bytes claiming 4 GiB) are refused before anything is allocated for
// that size.
TEST_F(LayerTest, NothingIsAllocatedForASizeItsBlockCannotReach)
{
    std::string contents = PatternBytes(400, 6);
    Built built = Build(Directory("", {CompressedFile("packed.bin", contents, Compressed(contents))}), 4, 932);
    const uint32_t blockAt = built.headerSize;
    ASSERT_EQ(GetU32(built.bytes, blockAt), contents.size());
    // The entry and its block are given the same huge size, so the two agree and only the block's
    // reach can refuse it.
    PutU32(built.bytes, built.fileTable + 36, 0xFFFFFE18);
    PutU32(built.bytes, blockAt, 0xFFFFFE18);
    WriteFile(play + "/data.dat", Scrambled(built.bytes, KeyFor(TestKey)));
    int slot;
    ASSERT_EQ(ResolveArchivePath("data/packed.bin", &slot, nullptr, nullptr), 0);
    ReleaseArchiveReference(slot);

    // Room for the open's record and one allocation more: the probe gets it
    // only if the open did not reach for the claimed size.
    KitSetAllocFailAfter(2);
    EXPECT_EQ(ArchiveLayerOpen("data/packed.bin", 0, 1, 0), 0);
    // Getting this probe proves the open used no more than one allocation, so none went to the
    // claimed size.
    void* probe = KitAlloc(1);
    KitSetAllocFailAfter(-1);
    EXPECT_NE(probe, nullptr);
    KitFree(probe);
    // The refused open leaves no record behind.
    EXPECT_EQ(ArchiveLayerOpenFileCount(), 0);
    EXPECT_TRUE(logLines.empty());
}

// The kit's whole-file loader takes an archived entry whole from the layer:
// its recorded size is measured against the caller's limit (here the sound
// loader's 256 MiB) before anything is read or expanded, and the expanded
// block is handed over without a copy. A loose file still goes through the
// table.
TEST_F(LayerTest, WholeFileLoaderMeasuresAnEntryFirstAndTakesItWithoutACopy)
{
    // The 256 MiB limit is 268,435,456 bytes.
    constexpr size_t MaxWholeFile = size_t(256) << 20;
    // One literal, then back-references of 8195 bytes at distance 1, the most
    // a block can expand: 150 KiB that truly decode to about 300 MiB.
    constexpr uint32_t References = 38400;
    // 1 + 8195 × 38400 = 314,688,001 bytes, which is more than the limit.
    constexpr uint32_t HugeSize = 1 + 8195 * References;
    const uint8_t escape = 0xF0;
    Bytes huge = {0, 0, 0, 0, 0, 0, 0, 0, escape, 'A'};
    for (uint32_t i = 0; i < References; ++i) {
        huge.insert(huge.end(), {escape, 0xFD, 255, 0});
    }
    // The block's first word is its decoded size and the second its own length, the same layout
    // the damaged cases patch.
    PutU32(huge, 0, HugeSize);
    PutU32(huge, 4, static_cast<uint32_t>(huge.size()));
    // The decode bound shows a block this short can truly reach HugeSize, so only the limit check
    // can refuse it.
    ASSERT_GE(ArchiveDecodeBound(huge.size()), HugeSize);

    std::string contents = PatternBytes(1000, 9);
    // Root entries in order: sounds; then the files of sounds.
    Built built = Build(Directory("", {Directory("sounds", {FileOf("packed.wav", contents, true), FileOf("stored.wav", contents, false),
                                                            CompressedFile("huge.wav", "x", huge)})}),
                        4, 932);
    // The fourth entry in table order is huge.wav. Its size word (offset 36, as in the damaged
    // cases) is set to HugeSize to match the block.
    PutU32(built.bytes, built.fileTable + 3 * 44 + 36, HugeSize);
    WriteFile(play + "/data.dat", Scrambled(built.bytes, KeyFor(TestKey)));
    WriteLoose("loose/bom.wav", contents);
    // The archive is opened beforehand, so the load's own allocations are the first.
    int slot;
    ASSERT_EQ(ResolveArchivePath("data/sounds/packed.wav", &slot, nullptr, nullptr), 0);
    ReleaseArchiveReference(slot);

    struct Case {
        const char* path;
        int allocations;  // allowed to the load; -1 no limit
        int result;
        const char* logged;  // the start of the log line, or nullptr
    } cases[] = {
        {"data/sounds/packed.wav", 2, 0, nullptr},  // the block and the contents it expands to
        {"data/sounds/stored.wav", 1, 0, nullptr},
        {"data/sounds/huge.wav", 0, -1, "file too large to hold in memory: data/sounds/huge.wav"},
        {"data/sounds/none.wav", 0, -1, "cannot open file data/sounds/none.wav"},
        {"loose/bom.wav", -1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The log is cleared per case, so each check sees only that case's line.
        logLines.clear();
        uint8_t* data = nullptr;
        size_t size = 0;
        KitSetAllocFailAfter(c.allocations);
        int result = KitLoadWholeFile(c.path, MaxWholeFile, &data, &size);
        KitSetAllocFailAfter(-1);
        ASSERT_EQ(result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), contents);
            KitFree(data);
            EXPECT_TRUE(logLines.empty());
        } else {
            ASSERT_EQ(logLines.size(), 1u);
            EXPECT_EQ(logLines[0].rfind(c.logged, 0), 0u) << logLines[0];
        }
        // Every load, failed or not, leaves no handle and no reference on the archive.
        EXPECT_EQ(ArchiveLayerOpenFileCount(), 0);
        EXPECT_EQ(ReferencesOf("data.dat"), 0);
    }
}

// The layer's whole-file read tells why it gives nothing: the kit's image
// loader passes that reason on as it is.
TEST_F(LayerTest, WholeFileLoadsThatFailLeaveTheirReason)
{
    std::string contents = PatternBytes(400, 10);
    Built built = Build(Directory("", {File("stored.bin", contents), CompressedFile("packed.bin", contents, Compressed(contents))}),
                        4, 932);
    // The block's own size cut to 12 bytes: it no longer decodes to 400.
    PutU32(built.bytes, built.headerSize + 400 + 4, 12);
    WriteFile(play + "/data.dat", Scrambled(built.bytes, KeyFor(TestKey)));
    // Beyond 255 bytes once made full, short enough to be kept whole in the reason.
    const std::string longPath = "data/" + std::string(250, 'x');
    // The table in force is handed to the layer's whole-file read, the one the kit's loader passes
    // through.
    const StreamFunctionTable table = InForce();

    struct Case {
        std::string path;
        size_t limit;
        KitWholeFile result;
        std::string reason;
    } cases[] = {
        {"data/stored.bin", 400, KitWholeFile::Loaded, ""},
        {"data/stored.bin", 399, KitWholeFile::TooLarge,
         "cannot load data/stored.bin: its 400 bytes are more than the 399 allowed"},
        {"data/none.bin", 400, KitWholeFile::CannotOpen, "cannot load data/none.bin: no such file in the archive"},
        {"data/packed.bin", 400, KitWholeFile::CannotRead, "cannot load data/packed.bin: compressed block is damaged"},
        {longPath, 400, KitWholeFile::CannotOpen, "full path longer than 255 bytes: " + longPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint8_t* data = nullptr;
        size_t size = 0;
        // Every failure leaves data null and its reason in KitLastError, with no reference left on
        // the archive.
        EXPECT_EQ(ArchiveLayerLoadWhole(&table, c.path.c_str(), c.limit, &data, &size), c.result);
        if (c.result == KitWholeFile::Loaded) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), contents);
            KitFree(data);
        } else {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(KitLastError(), c.reason);
        }
        EXPECT_EQ(ReferencesOf("data.dat"), 0);
    }
}

TEST_F(LayerTest, RandomlyDamagedArchivesAreReadWithinBounds)
{
    // Run under the sanitizers this shows that no damage makes the layer read
    // or write outside its buffers; here it checks results stay in range.
    std::string contents = PatternBytes(3000, 8);
    Node tree = Directory("", {File("s.bin", contents), FileOf("c.bin", contents, true),
                               Directory("sub", {File("t.bin", "hello"), FileOf("e.bin", "", true)})});
    Built clean = Build(tree, 4, 932);
    std::mt19937 random(5);
    int opened = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = clean.bytes;
        // Each round flips 1 to 4 bytes. About a third of the flips write 0xFF; the rest write a
        // random byte.
        for (int flips = 1 + random() % 4; flips > 0; --flips) {
            // Mostly the tables, where one byte redirects whole entries.
            size_t at = random() % 2 ? clean.tableOffset + random() % (damaged.size() - clean.tableOffset)
                                     : random() % damaged.size();
            damaged[at] = static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random());
        }
        WriteFile(play + "/data.dat", Scrambled(damaged, KeyFor(TestKey)));
        // Every entry that still opens is read six times with random seeks in between. Each read
        // stays within 0..997 bytes, and the position never goes negative.
        for (const char* path : {"data/s.bin", "data/c.bin", "data/sub/t.bin", "data/sub/e.bin"}) {
            StreamHandle file = ArchiveLayerOpen(path, 0, 1, 0);
            if (!file) {
                continue;
            }
            ++opened;
            char buffer[997];
            for (int step = 0; step < 6; ++step) {
                int64_t got = ArchiveLayerRead(buffer, 1, sizeof buffer, file);
                ASSERT_GE(got, 0);
                ASSERT_LE(got, static_cast<int64_t>(sizeof buffer));
                ArchiveLayerSeek(file, static_cast<int64_t>(random() % 5000) - 1000, static_cast<int>(random() % 3));
                ASSERT_GE(ArchiveLayerTell(file), 0);
            }
            ArchiveLayerClose(file);
        }
        // Searches over both directories are run to their end and closed, so the directory tables
        // are walked too.
        for (const char* pattern : {"data/*", "data/sub/*"}) {
            KitFindData found;
            int find = ArchiveLayerFindFirst(pattern, &found);
            if (find < 0) {
                continue;
            }
            while (ArchiveLayerFindNext(find, &found) == 0) {}
            ArchiveLayerFindClose(find);
        }
        // Each round must close every file and release the archive before the next damaged copy is
        // written.
        ASSERT_EQ(ArchiveLayerOpenFileCount(), 0);
        ReleaseUnusedArchives();
        ASSERT_EQ(ArchiveLayerOpenArchiveCount(), 0);
        ArchiveLayerForgetMemo();
    }
    // At least some damaged archives must still open, or the reads above would test nothing.
    EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace layer_test
