// Archive benchmarks, printed as tables: block decoding beside memcpy, LZ4
// (its default level and its HC level 9, whose streams, like the archive's
// own, are tuned for decoding) and zlib on the same corpora; encoded sizes
// beside theirs; the scrambler
// beside memcpy; loading the game's eight assets from data.dat beside loose
// files. Each figure is the best of repeated runs; the decoders take turns
// over several rounds. Ends with one line per headline figure:
//   figure decode.CORPUS.BUILD.x_lz4 R   each build of the decoder's token
//                                        loop the CPU runs, against LZ4
//                                        decoding its default-level stream
//   figure decode.CORPUS.BUILD.x_lz4hc R the same against LZ4 decoding its
//                                        HC level 9 stream
//   archive_bench [--quick]   (--quick: 4 MiB corpora and shorter turns)
#include <lz4.h>
#include <lz4hc.h>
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
#include "tools/archive_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Turns each decoder takes at a corpus; each turn lasts benchMinSeconds.
int benchRounds = 5;

struct Figure {
    std::string name;
    double value;
};
std::vector<Figure> figures;

const char* const AssetPaths[] = {
    "data/graphics/title.png",
    "data/graphics/frame.png",
    "data/graphics/char.png",
    "data/graphics/background.png",
    "data/graphics/messages.png",
    "data/graphics/numbers.png",
    "data/sounds/bom.wav",
    "data/sounds/bgm.mp3",
};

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

    // Decoding: MB/s of output. The decoders take turns over several rounds
    // and each keeps its best, so that a slow spell of this shared machine
    // falls on all of them alike.
    Bytes out(input.size());
    struct Decoder {
        std::string name;
        std::function<bool()> run;  // false: wrong result
        double seconds;
    };
    std::vector<Decoder> decoders;
    decoders.push_back({"memcpy", [&] {
                            std::memcpy(out.data(), input.data(), input.size());
                            return true;
                        },
                        1e30});
    const archive_decode::DecoderBuild* builds;
    int buildCount = archive_decode::UsableDecoderBuilds(&builds);
    decoders.push_back({std::string("ArchiveDecode (") + builds[0].name + ")",
                        [&] { return ArchiveDecode(block.data(), out.data()) == input.size(); }, 1e30});
    decoders.push_back({"ArchiveDecodeChecked", [&] {
                            return ArchiveDecodeChecked(block.data(), block.size(), out.data(), out.size()) == 0;
                        },
                        1e30});
    // Every build of the decoder's token loop, called directly.
    const size_t firstBuildRow = decoders.size();
    for (int b = 0; b < buildCount; b++) {
        archive_decode::DecodeTokensFunction decode = builds[b].decode;
        decoders.push_back({std::string("  ") + builds[b].name + " build", [&, decode] {
                                return decode(block.data() + 9, block.data() + block.size(), block[8], out.data(),
                                              out.data() + out.size()) == int64_t(out.size());
                            },
                            1e30});
    }
    const size_t lz4Row = decoders.size();
    decoders.push_back({"LZ4_decompress_safe", [&] {
                            return LZ4_decompress_safe(reinterpret_cast<const char*>(lz4.data()),
                                                       reinterpret_cast<char*>(out.data()), lz4Size,
                                                       int(out.size())) == int(input.size());
                        },
                        1e30});
    const size_t lz4hcRow = decoders.size();
    decoders.push_back({"LZ4_decompress_safe (HC 9)", [&] {
                            return LZ4_decompress_safe(reinterpret_cast<const char*>(lz4hc.data()),
                                                       reinterpret_cast<char*>(out.data()), lz4hcSize,
                                                       int(out.size())) == int(input.size());
                        },
                        1e30});
    decoders.push_back({"zlib inflate", [&] {
                            uLongf size = uLongf(out.size());
                            return uncompress(out.data(), &size, zlib.data(), zlibSize) == Z_OK && size == input.size();
                        },
                        1e30});
    bool ok = true;
    for (int round = 0; round < benchRounds; round++) {
        for (Decoder& decoder : decoders) {
            decoder.seconds = std::min(decoder.seconds, BestSeconds([&] { ok &= decoder.run(); }));
            ok &= out == input;
        }
    }
    double lz4Rate = mb / decoders[lz4Row].seconds;
    for (const Decoder& decoder : decoders) {
        PrintRow(decoder.name.c_str(), mb / decoder.seconds, lz4Rate);
    }
    for (int b = 0; b < buildCount; b++) {
        std::printf("  %-26s %9s       %5.2fx LZ4-HC 9\n", (builds[b].name + std::string(" build")).c_str(), "",
                    decoders[lz4hcRow].seconds / decoders[firstBuildRow + b].seconds);
    }
    if (!ok) {
        std::printf("  ROUND TRIP FAILED\n");
    }
    for (int b = 0; b < buildCount && ok; b++) {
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

// Reads a whole file through the stream function table as the kit's loader
// does: open, seek to the end, tell, seek to the start, one read, close.
size_t LoadThroughTable(const char* path, Bytes& buffer)
{
    KitStream file;
    if (KitStreamOpen(path, &file) != 0) {
        return 0;
    }
    KitStreamSeek(&file, 0, 2);
    int64_t size = KitStreamTell(&file);
    KitStreamSeek(&file, 0, 0);
    buffer.resize(size_t(size));
    int64_t got = size > 0 ? KitStreamRead(buffer.data(), size_t(size), 1, &file) : 1;
    KitStreamClose(&file);
    return got == 1 ? size_t(size) : 0;
}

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
        std::printf("\nasset loading: cannot pack %s: %s\n", assets.c_str(), error.c_str());
        return;
    }
    SetUseArchiveFlag(1);
    SetArchiveExtension("dat");
    SetArchiveKeyString(TORVALEN_ARCHIVE_KEY);
    ArchiveLayerRegister();

    fs::path before = fs::current_path();
    Bytes buffer;
    auto loadAll = [&](size_t* bytes) {
        *bytes = 0;
        for (const char* path : AssetPaths) {
            *bytes += LoadThroughTable(path, buffer);
        }
        ReleaseUnusedArchives();  // the next round opens data.dat again
    };
    size_t archiveBytes = 0, looseBytes = 0;
    fs::current_path(archived);
    double archiveSeconds = BestSeconds([&] { loadAll(&archiveBytes); });
    fs::current_path(loose);
    double looseSeconds = BestSeconds([&] { loadAll(&looseBytes); });
    fs::current_path(before);

    std::printf("\nLoading the eight assets through the stream table (%zu bytes), data.dat opened each round\n",
                archiveBytes);
    std::printf("  from data.dat              %8.3f ms  %7.0f MB/s\n", archiveSeconds * 1e3,
                double(archiveBytes) / 1e6 / archiveSeconds);
    std::printf("  from loose files           %8.3f ms  %7.0f MB/s\n", looseSeconds * 1e3,
                double(looseBytes) / 1e6 / looseSeconds);
    std::printf("  archive time / loose time  %8.2f\n", archiveSeconds / looseSeconds);
    if (archiveBytes != looseBytes || archiveBytes == 0) {
        std::printf("  LOAD FAILED\n");
    }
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
        corpora.push_back({source.description, source.name, GatherCorpus(source.roots, corpusBytes, source.keep, source.named)});
    }
    std::printf("Archive benchmarks: best of repeated runs, MB = 10^6 bytes of output\n");
    for (const Corpus& corpus : corpora) {
        if (corpus.data.empty()) {
            std::printf("\n%s: no files found\n", corpus.name);
            continue;
        }
        BenchCorpus(corpus);
    }
    BenchScramble(corpusBytes);

    char scratch[] = "/tmp/torvalen-bench-XXXXXX";
    if (mkdtemp(scratch)) {
        BenchAssetLoading(fs::path(TORVALEN_SOURCE_DIR) / "assets" / "data", scratch);
        fs::remove_all(scratch);
    }

    std::printf("\n");
    for (const Figure& figure : figures) {
        std::printf("figure %s %.3f\n", figure.name.c_str(), figure.value);
    }
    return 0;
}
