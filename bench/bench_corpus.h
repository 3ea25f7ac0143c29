// Corpora shared by the archive bench programs: text, shared libraries and
// the game's assets, read from this machine's files in a fixed order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace bench_corpus {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CorpusFile {
    fs::path path;
    Bytes data;  // cut short where the corpus reaches its limit
};

// Regular files below the roots, in sorted path order, that pass keep(), up to limit bytes in all.
// Files whose path fails named() are not read at all.
inline std::vector<CorpusFile> GatherCorpusFiles(const std::vector<fs::path>& roots, size_t limit,
                                                 const std::function<bool(const fs::path&, const Bytes&)>& keep,
                                                 const std::function<bool(const fs::path&)>& named = nullptr)
{
    std::vector<fs::path> paths;
    for (const fs::path& root : roots) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
                paths.push_back(it->path());
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    std::vector<CorpusFile> files;
    size_t total = 0;
    for (const fs::path& path : paths) {
        if (total >= limit) {
            break;
        }
        if (named && !named(path)) {
            continue;
        }
        Bytes data = ReadFile(path);
        if (data.empty() || !keep(path, data)) {
            continue;
        }
        data.resize(std::min(data.size(), limit - total));
        total += data.size();
        files.push_back({path, std::move(data)});
    }
    return files;
}

// The same files concatenated.
inline Bytes GatherCorpus(const std::vector<fs::path>& roots, size_t limit,
                          const std::function<bool(const fs::path&, const Bytes&)>& keep,
                          const std::function<bool(const fs::path&)>& named = nullptr)
{
    Bytes corpus;
    for (const CorpusFile& file : GatherCorpusFiles(roots, limit, keep, named)) {
        corpus.insert(corpus.end(), file.data.begin(), file.data.end());
    }
    return corpus;
}

inline bool IsText(const fs::path& path, const Bytes& data)
{
    std::string ext = path.extension().string();
    for (const char* packed : {".gz", ".xz", ".bz2", ".zst", ".zip", ".png", ".jpg", ".gif", ".pdf"}) {
        if (ext == packed) {
            return false;
        }
    }
    size_t printable = 0;
    for (uint8_t b : data) {
        if (b == 0) {
            return false;
        }
        printable += (b >= 0x20 || b == '\n' || b == '\r' || b == '\t');
    }
    return printable >= data.size() * 98 / 100;
}

inline bool NamedLikeSharedLibrary(const fs::path& path)
{
    return path.filename().string().find(".so") != std::string::npos;
}

inline bool IsSharedLibrary(const fs::path& path, const Bytes& data)
{
    return NamedLikeSharedLibrary(path) && data.size() > 4 &&
           std::memcmp(data.data(), "\x7f"
                                    "ELF",
                       4) == 0;
}

inline bool AnyFile(const fs::path&, const Bytes&)
{
    return true;
}

// The three corpora every archive bench reports on: short name, description, roots, filter.
struct CorpusSource {
    const char* name;
    const char* description;
    std::vector<fs::path> roots;
    bool (*keep)(const fs::path&, const Bytes&);
    bool (*named)(const fs::path&);  // nullptr: every file is read
    bool whole;                      // every file in full, whatever the limit
};

// The byte limit a corpus is gathered with, under a program's limit.
inline size_t CorpusLimit(const CorpusSource& source, size_t limit)
{
    return source.whole ? SIZE_MAX : limit;
}

inline std::vector<CorpusSource> StandardCorpora(const fs::path& sourceDir)
{
    return {
        {"text", "text (/usr/share/doc, /usr/share/common-licenses)", {"/usr/share/common-licenses", "/usr/share/doc"}, IsText, nullptr, false},
        {"binary", "binary (shared libraries under /usr/lib)", {"/usr/lib"}, IsSharedLibrary, NamedLikeSharedLibrary, false},
        {"assets", "game assets (all of assets/data)", {sourceDir / "assets" / "data"}, AnyFile, nullptr, true},
    };
}

}  // namespace bench_corpus
