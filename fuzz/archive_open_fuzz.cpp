// Opening archives: the input is an archive image before scrambling. It is
// scrambled with the build's key, opened from memory (the image must come
// back unchanged at closing) and, written as data.dat, opened from the file.
// Every file is read whole by ReadArchiveEntry in both modes, which must
// agree, and through an entry stream with seeks between reads, which must
// give the same bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_internal.h"
#include "build_config.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t MaxPaths = 64;

struct WholeRead {
    ArchiveError error;
    std::vector<uint8_t> bytes;
};

WholeRead ReadWhole(const Archive* archive, const ArchiveFileEntry* entry)
{
    uint8_t* contents = nullptr;
    WholeRead read {ReadArchiveEntry(archive, entry, &contents), {}};
    FUZZ_CHECK((read.error == ArchiveError::None) == (contents != nullptr));
    if (contents) {
        read.bytes.assign(contents, contents + entry->size);
    }
    KitFree(contents);
    return read;
}

// Reads a file inside the archive through an entry stream: all of it, then
// pieces after seeks from every origin. The stream opens exactly when the
// whole read succeeds, and gives the same bytes.
void ReadThroughStream(Archive* archive, const std::string& path, const WholeRead* whole)
{
    ArchiveEntryStream stream {};
    bool opened = EntryStreamOpen(&stream, archive, path.c_str()) == ArchiveError::None;
    if (whole) {
        FUZZ_CHECK(opened == (whole->error == ArchiveError::None));
    }
    if (!opened) {
        return;
    }
    uint8_t buffer[4096];
    EntryStreamSeek(&stream, 0, 2);
    int64_t size = EntryStreamTell(&stream);
    FUZZ_CHECK(size >= 0);
    EntryStreamSeek(&stream, 0, 0);
    std::vector<uint8_t> all;
    for (int64_t n; (n = EntryStreamRead(&stream, buffer, sizeof buffer)) > 0;) {
        all.insert(all.end(), buffer, buffer + n);
    }
    FUZZ_CHECK(int64_t(all.size()) == size && EntryStreamEof(&stream) == -1);
    if (whole) {
        FUZZ_CHECK(all == whole->bytes);
    }
    EntryStreamSeek(&stream, size / 2, 0);
    EntryStreamRead(&stream, buffer, 21);
    EntryStreamSeek(&stream, -5, 1);
    EntryStreamRead(&stream, buffer, 9);
    FUZZ_CHECK(EntryStreamClose(&stream) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    EnterScratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ArchiveKey key;
    MakeArchiveKey(TORVALEN_ARCHIVE_KEY, &key);
    std::vector<uint8_t> image(data, data + size);
    ScrambleArchiveBytes(image.data(), image.size(), 0, &key);

    // Memory mode, on a copy that must be handed back as it was.
    std::vector<uint8_t> copy = image;
    std::vector<ArchivePath> paths;
    std::vector<WholeRead> wholeReads;  // of each file found, from memory
    Archive archive {};
    if (OpenArchiveMemory(&archive, copy.data(), copy.size(), TORVALEN_ARCHIVE_KEY) == 0) {
        CollectArchivePaths(archive, ArchiveRootDirectory(&archive), "", MaxPaths, &paths);
        for (const ArchivePath& p : paths) {
            const ArchiveFileEntry* entry = FindArchiveEntry(&archive, p.path.c_str());
            if (!p.isDirectory && entry) {
                wholeReads.push_back(ReadWhole(&archive, entry));
            }
            uint64_t offset = 0;
            uint32_t entrySize = 0;
            int located = GetArchiveEntryLocation(&archive, p.path.c_str(), &offset, &entrySize);
            FUZZ_CHECK((located == 0) == (entry != nullptr));
            if (p.isDirectory) {
                // A change that fails stays wherever its walk stopped, so
                // every attempt ends back at the root the lookups start from.
                if (ChangeArchiveDirectory(&archive, p.path.c_str(), nullptr) == 0) {
                    ChangeArchiveDirectory(&archive, "..", nullptr);
                }
                FUZZ_CHECK(ChangeArchiveDirectory(&archive, "/", nullptr) == 0);
            }
        }
        FUZZ_CHECK(CloseArchive(&archive) == 0);
    }
    FUZZ_CHECK(copy == image);

    // Stream mode, from the file.
    FILE* file = std::fopen("data.dat", "wb");
    FUZZ_CHECK(file != nullptr);
    std::fwrite(image.data(), 1, image.size(), file);
    std::fclose(file);
    Archive streamed {};
    ArchiveError reason;
    int opened = OpenArchiveFileWithReason(&streamed, "data.dat", TORVALEN_ARCHIVE_KEY, &reason);
    FUZZ_CHECK((opened == 0) == (reason == ArchiveError::None));
    FUZZ_CHECK(ArchiveErrorText(reason)[0] != '\0');
    if (opened == 0) {
        size_t next = 0;
        for (const ArchivePath& p : paths) {
            const ArchiveFileEntry* entry = p.isDirectory ? nullptr : FindArchiveEntry(&streamed, p.path.c_str());
            if (!entry) {
                continue;
            }
            // The file holds the bytes the memory image held.
            FUZZ_CHECK(next < wholeReads.size());
            const WholeRead& fromMemory = wholeReads[next++];
            WholeRead fromFile = ReadWhole(&streamed, entry);
            FUZZ_CHECK(fromFile.error == fromMemory.error && fromFile.bytes == fromMemory.bytes);
            ReadThroughStream(&streamed, p.path, &fromFile);
        }
        ReadThroughStream(&streamed, "no such file", nullptr);
        CloseArchive(&streamed);
    }
    return 0;
}
