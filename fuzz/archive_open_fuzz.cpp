// Opening archives: the input is an archive image before scrambling. It is
// scrambled with the build's key, opened from memory (the image must come
// back unchanged at closing) and, written as data.dat, opened from the file,
// where every entry is read through an entry stream with seeks between reads.
#include <cstdio>

#include "build_config.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t MaxPaths = 64;

// Reads a file inside the archive through an entry stream: all of it, then
// pieces after seeks from every origin.
void ReadThroughStream(Archive* archive, const std::string& path)
{
    ArchiveEntryStream stream {};
    if (EntryStreamOpen(&stream, archive, path.c_str()) != 0) return;
    uint8_t buffer[4096];
    EntryStreamSeek(&stream, 0, 2);
    int64_t size = EntryStreamTell(&stream);
    FUZZ_CHECK(size >= 0);
    EntryStreamSeek(&stream, 0, 0);
    int64_t total = 0;
    for (int64_t n; (n = EntryStreamRead(&stream, buffer, sizeof buffer)) > 0;) total += n;
    FUZZ_CHECK(total == size && EntryStreamEof(&stream) == -1);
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
    Archive archive {};
    if (OpenArchiveMemory(&archive, copy.data(), copy.size(), TORVALEN_ARCHIVE_KEY) == 0) {
        CollectArchivePaths(archive, 0, "", 0, MaxPaths, &paths);
        for (const ArchivePath& p : paths) {
            const ArchiveFileEntry* entry = FindArchiveEntry(&archive, p.path.c_str());
            uint64_t offset = 0;
            uint32_t entrySize = 0;
            int located = GetArchiveEntryLocation(&archive, p.path.c_str(), &offset, &entrySize);
            FUZZ_CHECK((located == 0) == (entry != nullptr));
            if (p.isDirectory && ChangeArchiveDirectory(&archive, p.path.c_str(), nullptr) == 0) {
                ChangeArchiveDirectory(&archive, "..", nullptr);
                ChangeArchiveDirectory(&archive, "/", nullptr);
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
    if (OpenArchiveFile(&streamed, "data.dat", TORVALEN_ARCHIVE_KEY) == 0) {
        for (const ArchivePath& p : paths)
            if (!p.isDirectory) ReadThroughStream(&streamed, p.path);
        ReadThroughStream(&streamed, "no such file");
        CloseArchive(&streamed);
    }
    return 0;
}
