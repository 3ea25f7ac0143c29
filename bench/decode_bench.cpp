// The portable build of the block decoder on the three standard corpora, in
// MB of output per second and against memcpy of the same bytes: the one
// bench that builds for every system, WebAssembly included (run under
// nodejs there), so that the decoder in the page can be held against the
// native one. Ends with one line per headline figure:
//   figure decode.CORPUS.portable_mb_s V   the portable build's speed
//   figure decode.CORPUS.portable_x_memcpy R   the same over memcpy's
//   decode_bench [--quick]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/decode_builds.h"
#include "bench/bench_corpus.h"
#include "bench/bench_timing.h"
#include "build_config.h"
#include "tools/archive_writer.h"

using bench_corpus::Bytes;

int main(int argc, char** argv)
{
    size_t corpusBytes = 16u << 20;
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
        corpusBytes = 4u << 20;
        benchMinSeconds = 0.1;
    }
    std::vector<std::pair<std::string, double>> figures;
    std::printf("Portable block decoder: best of repeated runs, MB = 10^6 bytes of output\n");
    for (const bench_corpus::CorpusSource& source : bench_corpus::StandardCorpora(TORVALEN_SOURCE_DIR)) {
        const Bytes input = bench_corpus::GatherCorpus(source.roots, corpusBytes, source.keep, source.named);
        if (input.empty()) {
            std::printf("%-8s no files found\n", source.name);
            continue;
        }
        const Bytes block = ArchiveEncode(input.data(), input.size());
        Bytes out(input.size());
        bool right = true;
        const double decode = BestSeconds([&] {
            right = right && archive_decode::DecodeTokensPortable(block.data() + 9, block.data() + block.size(),
                                                                  block[8], out.data(),
                                                                  out.data() + out.size()) == int64_t(out.size());
        });
        if (!right || out != input) {
            std::fprintf(stderr, "decode_bench: the %s corpus decoded wrongly\n", source.name);
            return 1;
        }
        const double copy = BestSeconds([&] { std::memcpy(out.data(), input.data(), input.size()); });
        const double mb = double(input.size()) / 1e6;
        std::printf("%-8s %9zu bytes  %8.0f MB/s  %5.3fx memcpy\n", source.name, input.size(), mb / decode,
                    copy / decode);
        figures.push_back({std::string("decode.") + source.name + ".portable_mb_s", mb / decode});
        figures.push_back({std::string("decode.") + source.name + ".portable_x_memcpy", copy / decode});
    }
    for (const auto& [name, value] : figures) {
        std::printf("figure %s %.3f\n", name.c_str(), value);
    }
    return 0;
}
