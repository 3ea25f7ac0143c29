// Folder-layer benchmarks, printed as a table: resolving a path by the memo
// beside the search of leading folders, opening and closing archived files,
// and reading a stored entry in small pieces (one file alone, two files
// taking turns, so every read seeks) beside a compressed one (memory copies);
// then opening archives of 100,000 and 1,000,000 entries, whose ratio shows
// whether the checks at opening stay linear. Each figure is the best of
// repeated runs; the last lines are "figure NAME VALUE".
//   layer_bench [--quick]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_internal.h"
#include "bench/bench_timing.h"
#include "tools/archive_writer.h"

namespace {

namespace fs = std::filesystem;

const char KeyString[] = "BenchKey1234";

// A check failed: the program ends with status 1 after its figures.
bool benchFailed = false;

void Check(bool right, const char* what)
{
    if (!right) {
        std::printf("  FAILED: %s\n", what);
        benchFailed = true;
    }
}

std::vector<uint8_t> SomeBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; i++) {
        bytes[i] = (i % 64 < 40) ? uint8_t(i / 64) : uint8_t(random());
    }
    return bytes;
}

ArchiveTreeNode FileNode(const char* name, std::vector<uint8_t> data)
{
    ArchiveTreeNode node;
    node.name = name;
    node.data = std::move(data);
    return node;
}

bool WriteArchive(const fs::path& path, std::vector<ArchiveTreeNode> files, bool compress)
{
    ArchiveTreeNode root;
    root.isDirectory = true;
    root.children = std::move(files);
    ArchiveWriteOptions options;
    options.keyString = KeyString;
    options.compress = compress;
    std::vector<uint8_t> image;
    std::string error;
    if (BuildArchiveImage(root, options, &image, &error) != 0) {
        return false;
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        return false;
    }
    bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    return std::fclose(out) == 0 && written;
}

void ReportPerCall(const char* what, double seconds, int calls)
{
    std::printf("  %-44s %9.3f us per call\n", what, seconds / calls * 1e6);
}

void ReportRate(const char* what, double seconds, size_t bytes)
{
    std::printf("  %-44s %9.0f MB/s\n", what, double(bytes) / 1e6 / seconds);
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    std::memcpy(bytes.data() + at, &value, 4);
}

// A scrambled version 4 archive of `folders` folders of `filesPerFolder`
// empty stored files each, every entry with a name of its own, laid out as
// the tables alone (no data): what opening it costs is reading and checking
// those tables.
std::vector<uint8_t> ManyEntriesArchive(uint32_t folders, uint32_t filesPerFolder)
{
    const uint32_t entries = folders + folders * filesPerFolder;
    std::vector<uint8_t> names, fileTable(size_t(entries) * ArchiveEntrySizeV2), directories((folders + 1) * 16);
    auto addName = [&](const std::string& name) {
        uint32_t at = uint32_t(names.size()), words = uint32_t(name.size() / 4 + 1), checksum = 0;
        std::string upper = name;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') {
                c = char(c - 'a' + 'A');
            }
        }
        for (char c : upper) {
            checksum += uint8_t(c);
        }
        names.resize(at + 4 + 8 * words);
        uint16_t head[2] = {uint16_t(words), uint16_t(checksum)};
        std::memcpy(names.data() + at, head, 4);
        std::memcpy(names.data() + at + 4, upper.data(), upper.size());
        std::memcpy(names.data() + at + 4 + 4 * words, name.data(), name.size());
        return at;
    };
    auto putEntry = [&](uint32_t index, uint32_t nameOffset, bool folder, uint32_t dataOffset) {
        size_t at = size_t(index) * ArchiveEntrySizeV2;
        Put32(fileTable, at, nameOffset);
        Put32(fileTable, at + 4, folder ? ArchiveAttributeDirectory : 0x20);
        Put32(fileTable, at + 32, dataOffset);
        Put32(fileTable, at + 40, ArchiveNotCompressed);
    };
    Put32(directories, 4, ArchiveNoParent);
    Put32(directories, 8, folders);
    for (uint32_t d = 0; d < folders; d++) {
        putEntry(d, addName("folder" + std::to_string(d)), true, (d + 1) * 16);
        uint32_t first = folders + d * filesPerFolder;
        Put32(directories, (d + 1) * 16, d * ArchiveEntrySizeV2);
        Put32(directories, (d + 1) * 16 + 8, filesPerFolder);
        Put32(directories, (d + 1) * 16 + 12, first * ArchiveEntrySizeV2);
        for (uint32_t f = 0; f < filesPerFolder; f++) {
            putEntry(first + f, addName("file" + std::to_string(f) + ".png"), false, 0);
        }
    }
    std::vector<uint8_t> image(ArchiveHeaderSizeV4);
    image[0] = 0x44;
    image[1] = 0x58;
    image[2] = 4;
    Put32(image, 4, uint32_t(names.size() + fileTable.size() + directories.size()));
    Put32(image, 8, ArchiveHeaderSizeV4);
    Put32(image, 12, ArchiveHeaderSizeV4);
    Put32(image, 16, uint32_t(names.size()));
    Put32(image, 20, uint32_t(names.size() + fileTable.size()));
    Put32(image, 24, 932);
    for (const auto* part : {&names, &fileTable, &directories}) {
        image.insert(image.end(), part->begin(), part->end());
    }
    ArchiveKey key;
    MakeArchiveKey(KeyString, &key);
    ScrambleArchiveBytes(image.data(), image.size(), 0, &key);
    return image;
}

// Best time of opening and closing the archive, in milliseconds; -1 when it
// does not open. From a file the tables are read into fresh memory; from
// memory the image is unscrambled in place and back, so only the checks and
// the two passes over the bytes count. Before each round the CPU caches are
// filled with other bytes, so a small archive does not run from cache where
// a large one cannot.
double OpenMilliseconds(const fs::path& path, std::vector<uint8_t>* image, int rounds)
{
    static std::vector<uint8_t> evict(256u << 20);
    double best = 1e30;
    for (int round = 0; round < rounds; round++) {
        for (size_t i = 0; i < evict.size(); i += 64) {
            evict[i] = uint8_t(evict[i] + round);
        }
        Archive archive {};
        auto start = std::chrono::steady_clock::now();
        int opened = image ? OpenArchiveMemory(&archive, image->data(), image->size(), KeyString)
                           : OpenArchiveFile(&archive, path.c_str(), KeyString);
        CloseArchive(&archive);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (opened != 0) {
            return -1;
        }
        best = std::min(best, seconds);
    }
    return best * 1e3;
}

}  // namespace

int main(int argc, char** argv)
{
    size_t entryBytes = 8u << 20;
    int openRounds = 9;
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
        entryBytes = 1u << 20;
        openRounds = 3;
        benchMinSeconds = 0.1;
    }
    char scratchPattern[] = "/tmp/torvalen-layer-bench-XXXXXX";
    if (!mkdtemp(scratchPattern)) {
        return 1;
    }
    fs::path scratch = scratchPattern;
    fs::path play = scratch / "play";
    fs::create_directories(play);
    // stored.dat stands for the folder "stored" with two stored entries, packed.dat
    // for "packed" with one compressed entry of the same size.
    if (!WriteArchive(play / "stored.dat", {FileNode("a.bin", SomeBytes(entryBytes, 1)), FileNode("b.bin", SomeBytes(entryBytes, 2))}, false) ||
        !WriteArchive(play / "packed.dat", {FileNode("c.bin", SomeBytes(entryBytes, 3))}, true)) {
        std::printf("cannot write the benchmark archives\n");
        return 1;
    }
    fs::path before = fs::current_path();
    fs::current_path(play);
    SetLogOutput(0);
    SetUseArchiveFlag(1);
    SetArchiveExtension("dat");
    SetArchiveKeyString(KeyString);
    ArchiveLayerRegister();

    std::printf("Folder layer benchmarks (current directory %s), best of repeated runs\n", play.c_str());
    constexpr int Resolves = 2000;
    auto resolveAll = [](bool viaMemo) {
        for (int i = 0; i < Resolves; i++) {
            if (!viaMemo) {
                ArchiveLayerForgetMemo();
            }
            int slot;
            if (ResolveArchivePath("stored/a.bin", &slot, nullptr, nullptr) == 0) {
                ReleaseArchiveReference(slot);
            }
        }
    };
    {
        int slot;
        const bool resolved = ResolveArchivePath("stored/a.bin", &slot, nullptr, nullptr) == 0;
        Check(resolved, "stored/a.bin does not resolve into stored.dat");
        if (resolved) {
            ReleaseArchiveReference(slot);
        }
    }
    resolveAll(false);
    std::printf("\nResolving \"stored/a.bin\" into stored.dat (archive already open)\n");
    ReportPerCall("by the memo", BestSeconds([&] { resolveAll(true); }), Resolves);
    ReportPerCall("by the search of leading folders", BestSeconds([&] { resolveAll(false); }), Resolves);

    constexpr int Opens = 2000;
    std::printf("\nOpening and closing archived files\n");
    ReportPerCall("stored entry", BestSeconds([&] {
                      for (int i = 0; i < Opens; i++) {
                          ArchiveLayerClose(ArchiveLayerOpen("stored/a.bin", 0, 1, 0));
                      }
                  }),
                  Opens);
    for (const char* path : {"stored/a.bin", "packed/c.bin"}) {
        const StreamHandle file = ArchiveLayerOpen(path, 0, 1, 0);
        Check(file != 0, "an archived file does not open");
        if (file != 0) {
            ArchiveLayerClose(file);
        }
    }
    double packedOpen = BestSeconds([&] { ArchiveLayerClose(ArchiveLayerOpen("packed/c.bin", 0, 1, 0)); });
    std::printf("  %-44s %9.3f ms per call (%zu bytes expanded)\n", "compressed entry (read and expanded whole)",
                packedOpen * 1e3, entryBytes);

    std::vector<uint8_t> buffer(4096);
    std::printf("\nReading %zu bytes in 4 KiB pieces\n", entryBytes);
    auto readAll = [&](std::initializer_list<const char*> paths) {
        std::vector<StreamHandle> files;
        for (const char* path : paths) {
            files.push_back(ArchiveLayerOpen(path, 0, 1, 0));
        }
        size_t total = 0;
        for (bool more = true; more;) {
            more = false;
            for (StreamHandle file : files) {
                int64_t got = ArchiveLayerRead(buffer.data(), 1, buffer.size(), file);
                if (got > 0) {
                    total += size_t(got);
                    more = true;
                }
            }
        }
        for (StreamHandle file : files) {
            ArchiveLayerClose(file);
        }
        return total;
    };
    size_t bytes = 0;
    double seconds = BestSeconds([&] { bytes = readAll({"stored/a.bin"}); });
    ReportRate("stored entry alone (no seeks)", seconds, bytes);
    Check(bytes == entryBytes, "the stored entry reads short");
    seconds = BestSeconds([&] { bytes = readAll({"stored/a.bin", "stored/b.bin"}); });
    ReportRate("two stored entries taking turns (a seek each)", seconds, bytes);
    Check(bytes == 2 * entryBytes, "the stored entries taking turns read short");
    seconds = BestSeconds([&] { bytes = readAll({"packed/c.bin"}); });
    ReportRate("compressed entry, open included", seconds, bytes);
    Check(bytes == entryBytes, "the compressed entry reads short");

    // Large blocks always come fresh from the system, as in a program that
    // opens its archive once; otherwise the allocator would keep the smaller
    // table's memory between rounds but not the larger one's, and the ratio
    // would measure that.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    std::printf("\nOpening an archive (tables read, unscrambled and checked), then closing it\n");
    struct OpenCase {
        const char* figure;
        uint32_t folders;
        bool fromMemory;
        double milliseconds;
    } openCases[] = {{"open.100k_entries_ms", 10000, false, 0}, {"open.1m_entries_ms", 100000, false, 0}, {"open.100k_entries_memory_ms", 10000, true, 0}, {"open.1m_entries_memory_ms", 100000, true, 0}};
    for (OpenCase& c : openCases) {
        fs::path path = scratch / "many.dat";
        std::vector<uint8_t> image = ManyEntriesArchive(c.folders, 10);
        FILE* out = std::fopen(path.c_str(), "wb");
        bool written = out && std::fwrite(image.data(), 1, image.size(), out) == image.size();
        if (out) {
            std::fclose(out);
        }
        c.milliseconds = written ? OpenMilliseconds(path, c.fromMemory ? &image : nullptr, openRounds) : -1;
        std::string what = std::to_string(c.folders) + " folders of 10 files (" + std::to_string(image.size() >> 20) +
                           " MiB), " + (c.fromMemory ? "from memory" : "from a file");
        std::printf("  %-52s %9.3f ms\n", what.c_str(), c.milliseconds);
        Check(c.milliseconds >= 0, "the archive of many entries does not open");
        fs::remove(path);
    }
    fs::current_path(before);
    for (int slot = 0; slot < MaxSharedArchives; ++slot) {
        while (ArchiveLayerSharedArchive(slot) && ArchiveLayerSharedArchive(slot)->referenceCount > 0) {
            ReleaseArchiveReference(slot);
        }
    }
    ReleaseUnusedArchives();
    fs::remove_all(scratch);
    std::printf("\n");
    for (const OpenCase& c : openCases) {
        std::printf("figure %s %.3f\n", c.figure, c.milliseconds);
    }
    std::printf("figure open.1m_over_100k_ratio %.2f\n", openCases[1].milliseconds / openCases[0].milliseconds);
    std::printf("figure open.1m_over_100k_memory_ratio %.2f\n", openCases[3].milliseconds / openCases[2].milliseconds);
    return benchFailed ? 1 : 0;
}
