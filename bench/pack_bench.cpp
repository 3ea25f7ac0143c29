// Packing benchmark: the block encoder at each level beside LZ4 (default)
// and zlib (level 6) on the same corpora, speed on one core and size; then
// a folder of the corpora's files packed on one thread and on every core.
// Each figure is the best of several rounds, the encoders taking turns.
// One-core speeds are timed in the thread's CPU time: on a machine shared
// with other work, wall time would also count the spells the thread waited
// for a core. The folder is timed in wall time, as a user waits for it.
//   pack_bench [--quick]   (--quick: 4 MiB corpora and fewer rounds)
#include <lz4.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "bench/bench_corpus.h"
#include "bench/bench_timing.h"
#include "build_config.h"
#include "tools/archive_writer.h"

namespace {

namespace fs = std::filesystem;
using bench_corpus::Bytes;
using Clock = std::chrono::steady_clock;

struct Level {
    const char* name;
    int level;
};
const Level Levels[] = {{"fast", EncoderFastestLevel}, {"best", EncoderBestLevel}};

int benchRounds = 3;

// A check failed: the program ends with status 1 after its figures.
bool benchFailed = false;

double WallSecondsOf(const std::function<void()>& run)
{
    auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double ThreadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double CpuSecondsOf(const std::function<void()>& run)
{
    double start = ThreadSeconds();
    run();
    return ThreadSeconds() - start;
}

struct Row {
    std::string name;
    std::function<size_t()> run;  // returns the encoded size; 0: failed
    double seconds = 1e30;
    size_t size = 0;
};

bool DecodesTo(const Bytes& block, const Bytes& input)
{
    Bytes out(input.size());
    return ArchiveDecodeChecked(block.data(), block.size(), out.data(), out.size()) == 0 && out == input;
}

void BenchCorpus(const char* shortName, const char* description, const Bytes& input, std::vector<std::string>* figures)
{
    const double mb = double(input.size()) / 1e6;
    std::printf("\n%s: %zu bytes\n", description, input.size());
    std::vector<Row> rows;
    Bytes lz4(LZ4_compressBound(int(input.size())));
    rows.push_back({"LZ4_compress_default", [&] {
                        return size_t(LZ4_compress_default(reinterpret_cast<const char*>(input.data()),
                                                           reinterpret_cast<char*>(lz4.data()), int(input.size()),
                                                           int(lz4.size())));
                    }});
    Bytes zlib(compressBound(uLong(input.size())));
    rows.push_back({"zlib level 6", [&] {
                        uLongf size = uLongf(zlib.size());
                        return compress2(zlib.data(), &size, input.data(), uLong(input.size()), 6) == Z_OK ? size_t(size) : 0;
                    }});
    std::vector<Bytes> blocks(std::size(Levels));
    for (size_t l = 0; l < std::size(Levels); l++) {
        EncoderSettings settings;
        EncoderSettingsForLevel(Levels[l].level, &settings);
        rows.push_back({std::string("level ") + std::to_string(Levels[l].level) + " (" + Levels[l].name + ")",
                        [&, settings, l] {
                            blocks[l] = ArchiveEncode(input.data(), input.size(), settings);
                            return blocks[l].size();
                        }});
    }
    // Rounds alternate the encoders, so a slow spell of this shared machine
    // falls on all of them alike; the slow levels are timed once a round.
    for (int round = 0; round < benchRounds; round++) {
        for (Row& row : rows) {
            double seconds = 1e30;
            for (double total = 0; total < benchMinSeconds || seconds == 1e30;) {
                double s = CpuSecondsOf([&] { row.size = row.run(); });
                seconds = std::min(seconds, s);
                total += s;
            }
            row.seconds = std::min(row.seconds, seconds);
        }
    }
    const size_t lz4Size = rows[0].size;
    std::printf("  %-24s %9s %8s %9s\n", "encoder", "MB/s cpu", "size %", "x LZ4");
    for (const Row& row : rows) {
        std::printf("  %-24s %9.1f %8.2f %9.3f\n", row.name.c_str(), mb / row.seconds,
                    100.0 * double(row.size) / double(input.size()), double(row.size) / double(lz4Size));
    }
    for (size_t l = 0; l < std::size(Levels); l++) {
        if (!DecodesTo(blocks[l], input)) {
            std::printf("  FAILED: level %d does not decode to its input\n", Levels[l].level);
            benchFailed = true;
        }
        const Row& row = rows[2 + l];
        char line[160];
        std::snprintf(line, sizeof line, "figure pack.%s.%s.mb_s %.1f", Levels[l].name, shortName, mb / row.seconds);
        figures->push_back(line);
        std::snprintf(line, sizeof line, "figure pack.%s.%s.x_lz4_size %.3f", Levels[l].name, shortName,
                      double(row.size) / double(lz4Size));
        figures->push_back(line);
    }
}

// One folder per corpus, its files side by side, packed in memory (reading
// and writing files is left out: it is the same at every level).
// figureName: "folder" for every corpus, "folder_C" for corpus C alone.
void BenchFolder(const std::vector<std::vector<bench_corpus::CorpusFile>>& corpora,
                 const std::vector<const char*>& names, const std::string& figureName,
                 std::vector<std::string>* figures)
{
    ArchiveTreeNode root;
    root.isDirectory = true;
    uint64_t bytes = 0;
    size_t files = 0;
    for (size_t c = 0; c < corpora.size(); c++) {
        ArchiveTreeNode folder;
        folder.name = names[c];
        folder.isDirectory = true;
        for (size_t i = 0; i < corpora[c].size(); i++) {
            ArchiveTreeNode file;
            file.name = std::to_string(i);
            file.data = corpora[c][i].data;
            bytes += file.data.size();
            folder.children.push_back(std::move(file));
        }
        files += folder.children.size();
        root.children.push_back(std::move(folder));
    }
    size_t largest = 0;
    for (const auto& corpus : corpora) {
        for (const bench_corpus::CorpusFile& file : corpus) {
            largest = std::max(largest, file.data.size());
        }
    }
    int cores = int(std::thread::hardware_concurrency());
    // Files are compressed whole, each on one thread: the largest bounds the speed-up.
    std::printf("\n%s: %zu files, %.1f MB, packed in memory (wall time); the largest file is %.1f MB\n",
                figureName.c_str(), files, double(bytes) / 1e6, double(largest) / 1e6);
    std::printf("  %-24s %12s %12s %8s\n", "level", "1 thread", "all cores", "speed-up");
    for (const Level& level : Levels) {
        ArchiveWriteOptions options;
        options.keyString = TORVALEN_ARCHIVE_KEY;
        EncoderSettingsForLevel(level.level, &options.encoder);
        double seconds[2] = {1e30, 1e30};
        Bytes images[2];
        for (int round = 0; round < benchRounds; round++) {
            for (int j = 0; j < 2; j++) {
                options.jobs = j == 0 ? 1 : 0;
                std::string error;
                seconds[j] = std::min(seconds[j], WallSecondsOf([&] { BuildArchiveImage(root, options, &images[j], &error); }));
            }
        }
        std::printf("  %-24s %9.0f ms %9.0f ms %7.2fx  (%d cores)\n", level.name, seconds[0] * 1e3, seconds[1] * 1e3,
                    seconds[0] / seconds[1], cores);
        if (images[0] != images[1] || images[0].empty()) {
            std::printf("  FAILED: the archive's bytes differ between thread counts\n");
            benchFailed = true;
        }
        char line[160];
        std::snprintf(line, sizeof line, "figure pack.%s.%s.all_cores_mb_s %.1f", figureName.c_str(), level.name,
                      double(bytes) / 1e6 / seconds[1]);
        figures->push_back(line);
        std::snprintf(line, sizeof line, "figure pack.%s.%s.speedup %.2f", figureName.c_str(), level.name, seconds[0] / seconds[1]);
        figures->push_back(line);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    size_t corpusBytes = 16u << 20;
    benchMinSeconds = 0.3;
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
        corpusBytes = 4u << 20;
        benchMinSeconds = 0.05;
        benchRounds = 2;
    }
    std::printf("Packing benchmarks: best of %d rounds, MB = 10^6 bytes of input\n", benchRounds);
    std::vector<std::string> figures;
    std::vector<std::vector<bench_corpus::CorpusFile>> corpusFiles;
    std::vector<const char*> names;
    for (const bench_corpus::CorpusSource& source : bench_corpus::StandardCorpora(TORVALEN_SOURCE_DIR)) {
        std::vector<bench_corpus::CorpusFile> files = bench_corpus::GatherCorpusFiles(source.roots, bench_corpus::CorpusLimit(source, corpusBytes), source.keep, source.named);
        Bytes input;
        for (const bench_corpus::CorpusFile& file : files) {
            input.insert(input.end(), file.data.begin(), file.data.end());
        }
        if (input.empty()) {
            std::printf("\n%s: no files found\n", source.description);
            continue;
        }
        BenchCorpus(source.name, source.description, input, &figures);
        corpusFiles.push_back(std::move(files));
        names.push_back(source.name);
    }
    BenchFolder(corpusFiles, names, "folder", &figures);
    // Many files, none large: what all cores give when no one file holds the rest up.
    for (size_t c = 0; c < names.size(); c++) {
        if (std::strcmp(names[c], "text") == 0) {
            BenchFolder({corpusFiles[c]}, {names[c]}, "folder_text", &figures);
        }
    }
    std::printf("\n");
    for (const std::string& figure : figures) {
        std::printf("%s\n", figure.c_str());
    }
    return benchFailed ? 1 : 0;
}
