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
    if (!base || !*base) {
        base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    }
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

// Lists up to maxPaths entries below the folder, depth first, through the
// library's own table walk.
inline void CollectArchivePaths(const Archive& archive, const ArchiveDirectory* folder, const std::string& prefix,
                                size_t maxPaths, std::vector<ArchivePath>* paths)
{
    for (uint32_t i = 0; i < folder->entryCount && paths->size() < maxPaths; i++) {
        const ArchiveFileEntry* entry = ArchiveEntryAt(&archive, folder, i);
        size_t length = 0;
        const char* written = ArchiveEntryName(&archive, entry, &length);
        std::string path = prefix + std::string(written, length);
        bool isDirectory = (entry->attributes & ArchiveAttributeDirectory) != 0;
        paths->push_back({path, isDirectory});
        if (isDirectory) {
            CollectArchivePaths(archive, ArchiveSubdirectory(&archive, entry), path + "/", maxPaths, paths);
        }
    }
}
