// Folder-layer benchmarks, printed as a table: resolving a path by the memo
// beside the search of leading folders, opening and closing archived files,
// and reading a stored entry in small pieces (one file alone, two files
// taking turns, so every read seeks) beside a compressed one (memory copies).
// Each figure is the best of repeated runs.
//   layer_bench [--quick]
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

#include "archive/archive.h"
#include "bench/bench_timing.h"
#include "tools/archive_writer.h"

namespace {

namespace fs = std::filesystem;

const char KeyString[] = "BenchKey1234";

std::vector<uint8_t> SomeBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; i++) bytes[i] = (i % 64 < 40) ? uint8_t(i / 64) : uint8_t(random());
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
    if (BuildArchiveImage(root, options, &image, &error) != 0) return false;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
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

}  // namespace

int main(int argc, char** argv)
{
    size_t entryBytes = 8u << 20;
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
        entryBytes = 1u << 20;
        benchMinSeconds = 0.1;
    }
    char scratchPattern[] = "/tmp/torvalen-layer-bench-XXXXXX";
    if (!mkdtemp(scratchPattern)) return 1;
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
    InstallStreamFunctions(nullptr);

    std::printf("Folder layer benchmarks (current directory %s), best of repeated runs\n", play.c_str());
    constexpr int Resolves = 2000;
    auto resolveAll = [](bool viaMemo) {
        for (int i = 0; i < Resolves; i++) {
            if (!viaMemo) lastArchivePrefixLength = 0;
            int slot;
            if (ResolveArchivePath("stored/a.bin", &slot, nullptr, nullptr) == 0) ReleaseArchiveReference(slot);
        }
    };
    resolveAll(false);
    std::printf("\nResolving \"stored/a.bin\" into stored.dat (archive already open)\n");
    ReportPerCall("by the memo", BestSeconds([&] { resolveAll(true); }), Resolves);
    ReportPerCall("by the search of leading folders", BestSeconds([&] { resolveAll(false); }), Resolves);

    constexpr int Opens = 2000;
    std::printf("\nOpening and closing archived files\n");
    ReportPerCall("stored entry", BestSeconds([&] {
                      for (int i = 0; i < Opens; i++) ArchiveLayerClose(ArchiveLayerOpen("stored/a.bin", 0, 1, 0));
                  }),
                  Opens);
    double packedOpen = BestSeconds([&] { ArchiveLayerClose(ArchiveLayerOpen("packed/c.bin", 0, 1, 0)); });
    std::printf("  %-44s %9.3f ms per call (%zu bytes expanded)\n", "compressed entry (read and expanded whole)",
                packedOpen * 1e3, entryBytes);

    std::vector<uint8_t> buffer(4096);
    std::printf("\nReading %zu bytes in 4 KiB pieces\n", entryBytes);
    auto readAll = [&](std::initializer_list<const char*> paths) {
        std::vector<StreamHandle> files;
        for (const char* path : paths) files.push_back(ArchiveLayerOpen(path, 0, 1, 0));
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
        for (StreamHandle file : files) ArchiveLayerClose(file);
        return total;
    };
    size_t bytes = 0;
    double seconds = BestSeconds([&] { bytes = readAll({"stored/a.bin"}); });
    ReportRate("stored entry alone (no seeks)", seconds, bytes);
    seconds = BestSeconds([&] { bytes = readAll({"stored/a.bin", "stored/b.bin"}); });
    ReportRate("two stored entries taking turns (a seek each)", seconds, bytes);
    seconds = BestSeconds([&] { bytes = readAll({"packed/c.bin"}); });
    ReportRate("compressed entry, open included", seconds, bytes);
    fs::current_path(before);
    for (SharedArchive* shared : sharedArchives)
        if (shared) shared->referenceCount = 0;
    ReleaseUnusedArchives();
    fs::remove_all(scratch);
    return 0;
}
