// Archive benchmarks, printed as tables: block decoding beside memcpy, LZ4
// (its default level and its HC level 9, whose streams, like the archive's
// own, are tuned for decoding) and zlib on the same corpora; encoded sizes
// beside theirs; the scrambler beside memcpy; the game's files loaded one by
// one from data.dat as the game loads them, beside loose files. Each figure
// is the best of repeated runs; the decoders take turns over several rounds.
// Every decoder's output is checked byte for byte after every call, and
// every load's; a wrong result is reported as FAILED and the program ends
// with status 1. Ends with one line per headline figure:
//   figure decode.CORPUS.BUILD.x_lz4 R   each build of the decoder's token
//                                        loop the CPU runs, against LZ4
//                                        decoding its default-level stream
//   figure decode.CORPUS.BUILD.x_lz4hc R the same against LZ4 decoding its
//                                        HC level 9 stream
//   figure load.data_dat_ms T            every file of the game loaded from
//                                        data.dat (opened already), in ms
//   archive_bench [--quick]   (--quick: 4 MiB corpora of this machine's
//                              files, shorter turns; the game's assets
//                              are always taken whole)
#include <lz4.h>
#include <lz4hc.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/decode_builds.h"
#include "bench/bench_corpus.h"
#include "bench/bench_timing.h"
#include "build_config.h"
#include "kit/kit_internal.h"
#include "tools/archive_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Turns each decoder takes at a corpus; each turn lasts benchMinSeconds.
int benchRounds = 5;

// A check failed: the program ends with status 1 after its tables.
bool benchFailed = false;

struct Figure {
    std::string name;
    double value;
};
std::vector<Figure> figures;

uint64_t Fnv1a64(const Bytes& data)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : data) {
        h = (h ^ b) * 0x100000001b3ull;
    }
    return h;
}

using bench_corpus::GatherCorpus;

struct Corpus {
    const char* name;
    const char* key;  // in figure names
    Bytes data;
};

double ThreadCpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// "AVX-512" -> "avx512": the build's name as a figure name part.
std::string BuildKey(const char* name)
{
    std::string key;
    for (const char* c = name; *c != 0; c++) {
        if (*c != '-') {
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        }
    }
    return key;
}

void PrintRow(const char* what, double mbPerSecond, double lz4MbPerSecond)
{
    std::printf("  %-26s %9.0f MB/s  %5.2fx LZ4\n", what, mbPerSecond, mbPerSecond / lz4MbPerSecond);
}

void BenchCorpus(const Corpus& corpus)
{
    const Bytes& input = corpus.data;
    const double mb = double(input.size()) / 1e6;
    std::printf("\n%s: %zu bytes, FNV-1a 64 %016llx\n", corpus.name, input.size(),
                (unsigned long long)Fnv1a64(input));

    // Encoding: sizes and speed.
    // The encoder is slow next to the others: timed once.
    auto encodeStart = Clock::now();
    Bytes block = ArchiveEncode(input.data(), input.size());
    double encodeSeconds = std::chrono::duration<double>(Clock::now() - encodeStart).count();
    Bytes lz4(LZ4_compressBound(int(input.size())));
    int lz4Size = 0;
    double lz4EncodeSeconds = BestSeconds([&] {
        lz4Size = LZ4_compress_default(reinterpret_cast<const char*>(input.data()), reinterpret_cast<char*>(lz4.data()),
                                       int(input.size()), int(lz4.size()));
    });
    // LZ4's high-compression level 9, its default HC level: as slow to make
    // as the archive's blocks and, like them, quicker to decode.
    Bytes lz4hc(lz4.size());
    const auto lz4hcStart = Clock::now();
    const int lz4hcSize = LZ4_compress_HC(reinterpret_cast<const char*>(input.data()),
                                          reinterpret_cast<char*>(lz4hc.data()), int(input.size()),
                                          int(lz4hc.size()), LZ4HC_CLEVEL_DEFAULT);
    const double lz4hcEncodeSeconds = std::chrono::duration<double>(Clock::now() - lz4hcStart).count();
    Bytes zlib(compressBound(uLong(input.size())));
    uLongf zlibSize = 0;
    double zlibEncodeSeconds = BestSeconds([&] {
        zlibSize = zlib.size();
        compress2(zlib.data(), &zlibSize, input.data(), uLong(input.size()), Z_DEFAULT_COMPRESSION);
    });
    std::printf("  encoded size               archive %zu (%.1f%%), LZ4 %d (%.1f%%), LZ4-HC 9 %d (%.1f%%), "
                "zlib %lu (%.1f%%); archive/LZ4 %.3f, archive/LZ4-HC %.3f\n",
                block.size(), 100.0 * double(block.size()) / double(input.size()), lz4Size,
                100.0 * lz4Size / double(input.size()), lz4hcSize, 100.0 * lz4hcSize / double(input.size()),
                (unsigned long)zlibSize, 100.0 * double(zlibSize) / double(input.size()),
                double(block.size()) / lz4Size, double(block.size()) / lz4hcSize);
    std::printf("  encode speed               archive %.1f MB/s, LZ4 %.1f MB/s, LZ4-HC 9 %.1f MB/s, zlib %.1f MB/s\n",
                mb / encodeSeconds, mb / lz4EncodeSeconds, mb / lz4hcEncodeSeconds, mb / zlibEncodeSeconds);

    // Decoding: MB/s of output, by the thread's CPU time (on a shared machine
    // wall time would also count the spells the thread waited for a core).
    // The decoders take turns over several rounds and each keeps its best,
    // so that a slow spell of this shared machine falls on all of them alike. Before every call the output is poisoned
    // (each byte the complement of the right one), and after it compared
    // whole, so a decoder that leaves any byte unwritten fails.
    Bytes out(input.size()), poison(input.size());
    for (size_t i = 0; i < input.size(); i++) {
        poison[i] = uint8_t(~input[i]);
    }
    struct Decoder {
        std::string name;
        std::function<bool()> run;  // false: it reported an error
        double seconds = 1e30;
        bool wrong = false;
    };
    std::vector<Decoder> decoders;
    decoders.push_back({"memcpy", [&] {
                            std::memcpy(out.data(), input.data(), input.size());
                            return true;
                        }});
    const archive_decode::DecoderBuild* builds;
    int buildCount = archive_decode::UsableDecoderBuilds(&builds);
    decoders.push_back({std::string("ArchiveDecode (") + builds[0].name + ")",
                        [&] { return ArchiveDecode(block.data(), out.data()) == input.size(); }});
    decoders.push_back({"ArchiveDecodeChecked", [&] {
                            return ArchiveDecodeChecked(block.data(), block.size(), out.data(), out.size()) == 0;
                        }});
    // Every build of the decoder's token loop, called directly.
    const size_t firstBuildRow = decoders.size();
    for (int b = 0; b < buildCount; b++) {
        archive_decode::DecodeTokensFunction decode = builds[b].decode;
        decoders.push_back({std::string("  ") + builds[b].name + " build", [&, decode] {
                                return decode(block.data() + 9, block.data() + block.size(), block[8], out.data(),
                                              out.data() + out.size()) == int64_t(out.size());
                            }});
    }
    const size_t lz4Row = decoders.size();
    decoders.push_back({"LZ4_decompress_safe", [&] {
                            return LZ4_decompress_safe(reinterpret_cast<const char*>(lz4.data()),
                                                       reinterpret_cast<char*>(out.data()), lz4Size,
                                                       int(out.size())) == int(input.size());
                        }});
    const size_t lz4hcRow = decoders.size();
    decoders.push_back({"LZ4_decompress_safe (HC 9)", [&] {
                            return LZ4_decompress_safe(reinterpret_cast<const char*>(lz4hc.data()),
                                                       reinterpret_cast<char*>(out.data()), lz4hcSize,
                                                       int(out.size())) == int(input.size());
                        }});
    decoders.push_back({"zlib inflate", [&] {
                            uLongf size = uLongf(out.size());
                            return uncompress(out.data(), &size, zlib.data(), zlibSize) == Z_OK && size == input.size();
                        }});
    for (int round = 0; round < benchRounds; round++) {
        for (Decoder& decoder : decoders) {
            double total = 0;
            for (int reps = 0; reps < 3 || total < benchMinSeconds; reps++) {
                std::memcpy(out.data(), poison.data(), out.size());
                const double start = ThreadCpuSeconds();
                const bool ran = decoder.run();
                const double seconds = ThreadCpuSeconds() - start;
                decoder.wrong |= !ran || out != input;
                decoder.seconds = std::min(decoder.seconds, seconds);
                total += seconds;
            }
        }
    }
    double lz4Rate = mb / decoders[lz4Row].seconds;
    bool ok = true;
    for (const Decoder& decoder : decoders) {
        PrintRow(decoder.name.c_str(), mb / decoder.seconds, lz4Rate);
        if (decoder.wrong) {
            std::printf("  FAILED: %s did not give the corpus back\n", decoder.name.c_str());
            ok = false;
        }
    }
    for (int b = 0; b < buildCount; b++) {
        std::printf("  %-26s %9s       %5.2fx LZ4-HC 9\n", (builds[b].name + std::string(" build")).c_str(), "",
                    decoders[lz4hcRow].seconds / decoders[firstBuildRow + b].seconds);
    }
    if (!ok) {
        benchFailed = true;
        return;
    }
    for (int b = 0; b < buildCount; b++) {
        const std::string name = std::string("decode.") + corpus.key + "." + BuildKey(builds[b].name);
        figures.push_back({name + ".x_lz4", decoders[lz4Row].seconds / decoders[firstBuildRow + b].seconds});
        figures.push_back({name + ".x_lz4hc", decoders[lz4hcRow].seconds / decoders[firstBuildRow + b].seconds});
    }
}

void BenchScramble(size_t size)
{
    Bytes buffer(size, 0x5A), copy(size);
    ArchiveKey key;
    MakeArchiveKey(TORVALEN_ARCHIVE_KEY, &key);
    double gb = double(size) / 1e9;
    double memcpySeconds = BestSeconds([&] { std::memcpy(copy.data(), buffer.data(), size); });
    double alignedSeconds = BestSeconds([&] { ScrambleArchiveBytes(buffer.data(), size, 0, &key); });
    double offsetSeconds = BestSeconds([&] { ScrambleArchiveBytes(buffer.data() + 1, size - 1, 7, &key); });
    std::printf("\nScrambleArchiveBytes on %zu bytes in place\n", size);
    std::printf("  memcpy                     %6.2f GB/s\n", gb / memcpySeconds);
    std::printf("  scramble, offset 0         %6.2f GB/s  %5.2fx memcpy\n", gb / alignedSeconds,
                memcpySeconds / alignedSeconds);
    std::printf("  scramble, offset 7         %6.2f GB/s  %5.2fx memcpy\n", gb / offsetSeconds,
                memcpySeconds / offsetSeconds);
}

// The game's files, as the game names them ("data/graphics/title.png"), in
// sorted order: every regular file under assets.
std::vector<std::string> GameFilePaths(const fs::path& assets)
{
    std::vector<std::string> paths;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(assets)) {
        if (entry.is_regular_file()) {
            paths.push_back("data/" + entry.path().lexically_relative(assets).generic_string());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The game's load path, file by file: KitLoadWholeFile, which for an
// archived file reads the entry, unscrambles it into a fresh buffer and
// decodes it. Each file's best time, with the archive set already open, from
// data.dat packed from assets as the build packs it, beside loose files.
void BenchAssetLoading(const fs::path& assets, const fs::path& scratch)
{
    fs::path archived = scratch / "archived", loose = scratch / "loose";
    fs::create_directories(archived);
    fs::create_directories(loose / "data");
    fs::copy(assets, loose / "data", fs::copy_options::recursive);
    ArchiveWriteOptions options;
    options.keyString = TORVALEN_ARCHIVE_KEY;
    std::string error;
    if (PackArchiveDirectory(assets.c_str(), (archived / "data.dat").c_str(), options, &error) != 0) {
        std::printf("\nFAILED: cannot pack %s: %s\n", assets.c_str(), error.c_str());
        benchFailed = true;
        return;
    }
    SetLogOutput(0);
    SetUseArchiveFlag(1);
    SetArchiveExtension("dat");
    SetArchiveKeyString(TORVALEN_ARCHIVE_KEY);
    ArchiveLayerRegister();

    // One whole load, timed, then checked against the asset's own bytes.
    auto loadOnce = [](const std::string& path, const Bytes& expected, bool* right) {
        uint8_t* data = nullptr;
        size_t size = 0;
        const auto start = Clock::now();
        const int loaded = KitLoadWholeFile(path.c_str(), expected.size(), &data, &size);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        *right &= loaded == 0 && size == expected.size() && std::memcmp(data, expected.data(), size) == 0;
        if (loaded == 0) {
            KitFree(data);
        }
        return seconds;
    };
    struct Row {
        std::string path;
        Bytes expected;
        double archiveSeconds = 1e30, looseSeconds = 1e30;
        bool right = true;
    };
    std::vector<Row> rows;
    for (const std::string& path : GameFilePaths(assets)) {
        rows.push_back({path, bench_corpus::ReadFile(loose / path)});
    }
    const fs::path before = fs::current_path();
    // Opening data.dat and loading every file once, as the game's start does.
    double openAndLoadSeconds = 1e30;
    bool openRight = true;
    fs::current_path(archived);
    for (int round = 0; round < benchRounds; round++) {
        ReleaseUnusedArchives();
        double seconds = 0;
        for (Row& row : rows) {
            seconds += loadOnce(row.path, row.expected, &openRight);
        }
        openAndLoadSeconds = std::min(openAndLoadSeconds, seconds);
    }
    // Then file by file, the two folders taking turns over rounds.
    for (int round = 0; round < benchRounds; round++) {
        for (Row& row : rows) {
            for (int side = 0; side < 2; side++) {
                fs::current_path(side == 0 ? archived : loose);
                double& best = side == 0 ? row.archiveSeconds : row.looseSeconds;
                double total = 0;
                for (int reps = 0; reps < 3 || total < benchMinSeconds / double(rows.size()); reps++) {
                    const double seconds = loadOnce(row.path, row.expected, &row.right);
                    best = std::min(best, seconds);
                    total += seconds;
                }
            }
        }
    }
    fs::current_path(before);
    ReleaseUnusedArchives();

    std::printf("\nLoading the game's files with KitLoadWholeFile (read, unscramble, fresh buffer, decode), "
                "best of repeated loads\n");
    std::printf("  %-30s %9s %11s %9s %11s %9s\n", "file", "bytes", "data.dat ms", "MB/s", "loose ms", "MB/s");
    double archiveTotal = 0, looseTotal = 0;
    size_t bytes = 0;
    for (const Row& row : rows) {
        const double mb = double(row.expected.size()) / 1e6;
        std::printf("  %-30s %9zu %11.3f %9.0f %11.3f %9.0f\n", row.path.c_str(), row.expected.size(),
                    row.archiveSeconds * 1e3, mb / row.archiveSeconds, row.looseSeconds * 1e3, mb / row.looseSeconds);
        if (!row.right) {
            std::printf("  FAILED: %s did not load as the asset's bytes\n", row.path.c_str());
            benchFailed = true;
        }
        archiveTotal += row.archiveSeconds;
        looseTotal += row.looseSeconds;
        bytes += row.expected.size();
    }
    std::printf("  %-30s %9zu %11.3f %9.0f %11.3f %9.0f\n", "all files", bytes, archiveTotal * 1e3,
                double(bytes) / 1e6 / archiveTotal, looseTotal * 1e3, double(bytes) / 1e6 / looseTotal);
    std::printf("  %-30s %9zu %11.3f\n", "all files, data.dat opened too", bytes, openAndLoadSeconds * 1e3);
    if (!openRight) {
        std::printf("  FAILED: a file opened with data.dat did not load as the asset's bytes\n");
        benchFailed = true;
    }
    if (rows.empty()) {
        std::printf("  FAILED: no files under %s\n", assets.c_str());
        benchFailed = true;
        return;
    }
    figures.push_back({"load.data_dat_ms", archiveTotal * 1e3});
    figures.push_back({"load.data_dat_mb_s", double(bytes) / 1e6 / archiveTotal});
    figures.push_back({"load.data_dat_over_loose", archiveTotal / looseTotal});
    figures.push_back({"load.data_dat_with_open_ms", openAndLoadSeconds * 1e3});
}

}  // namespace

int main(int argc, char** argv)
{
    size_t corpusBytes = 16u << 20;
    benchMinSeconds = 0.15;
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
        corpusBytes = 4u << 20;
        benchMinSeconds = 0.05;
        // Short turns, but enough of them that each decoder meets a quiet
        // spell of a shared machine.
        benchRounds = 6;
    }
    std::vector<Corpus> corpora;
    for (const bench_corpus::CorpusSource& source : bench_corpus::StandardCorpora(TORVALEN_SOURCE_DIR)) {
        corpora.push_back({source.description, source.name,
                           GatherCorpus(source.roots, bench_corpus::CorpusLimit(source, corpusBytes), source.keep, source.named)});
    }
    std::printf("Archive benchmarks: best of repeated runs, MB = 10^6 bytes of output; decoding in the thread's CPU "
                "time, the rest in wall time\n");
    for (const Corpus& corpus : corpora) {
        if (corpus.data.empty()) {
            std::printf("\n%s: no files found\n", corpus.name);
            continue;
        }
        BenchCorpus(corpus);
    }
    BenchScramble(corpusBytes);

    char scratch[] = "/tmp/torvalen-bench-XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        std::printf("\nFAILED: no scratch folder for data.dat\n");
        return 1;
    }
    BenchAssetLoading(fs::path(TORVALEN_SOURCE_DIR) / "assets" / "data", scratch);
    fs::remove_all(scratch);

    std::printf("\n");
    for (const Figure& figure : figures) {
        std::printf("figure %s %.3f\n", figure.name.c_str(), figure.value);
    }
    return benchFailed ? 1 : 0;
}
