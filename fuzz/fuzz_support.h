// Helpers shared by the fuzz targets: a scratch folder to work in and the
// walk that lists every entry of an open archive.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive/archive.h"

// Stops the run with a crash report; used where the code under test gave a wrong answer.
#define FUZZ_CHECK(condition)               \
    do {                                    \
        if (!(condition)) __builtin_trap(); \
    } while (0)

// Makes a fresh folder and makes it current: in memory (/dev/shm) when there
// is one, since the targets rewrite a file for every input.
inline void EnterScratchFolder()
{
    const char* base = std::getenv("TMPDIR");
    if (!base || !*base) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/torvalen-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    FUZZ_CHECK(chdir(pattern.c_str()) == 0);
    static std::string folder = pattern;
    std::atexit([] {
        unlink((folder + "/data.dat").c_str());
        rmdir(folder.c_str());
    });
}

struct ArchivePath {
    std::string path;  // names as written, "/" between them
    bool isDirectory;
};

// Lists up to maxPaths entries below the folder record, depth first. The
// archive checked its tables when it opened, so they are read as they are.
inline void CollectArchivePaths(const Archive& archive, uint32_t recordOffset, const std::string& prefix, int depth,
                                size_t maxPaths, std::vector<ArchivePath>* paths)
{
    if (depth > 32) return;
    ArchiveDirectory folder;
    std::memcpy(&folder, archive.directoryTable + recordOffset, sizeof folder);
    uint32_t entrySize = ArchiveEntrySize(&archive);
    for (uint32_t i = 0; i < folder.entryCount && paths->size() < maxPaths; i++) {
        ArchiveFileEntry entry {};
        std::memcpy(&entry, archive.fileTable + folder.firstEntryOffset + uint64_t(i) * entrySize, entrySize);
        const uint8_t* record = archive.nameTable + entry.nameOffset;
        uint16_t words;
        std::memcpy(&words, record, 2);
        const char* written = reinterpret_cast<const char*>(record + 4 + 4 * size_t(words));
        std::string path = prefix + std::string(written, strnlen(written, 4 * size_t(words)));
        bool isDirectory = (entry.attributes & ArchiveAttributeDirectory) != 0;
        paths->push_back({path, isDirectory});
        if (isDirectory) CollectArchivePaths(archive, entry.dataOffset, path + "/", depth + 1, maxPaths, paths);
    }
}
