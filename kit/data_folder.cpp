// Finding the game's data when the program is started from a folder that
// does not hold it: from a desktop menu, a terminal elsewhere, or an
// unpacked package. The data folder is found from the program's own path, so
// a prefix that was moved as a whole still works.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "kit/kit.h"

#ifndef TORVALEN_DATA_FROM_BINDIR
#error "TORVALEN_DATA_FROM_BINDIR (the installed data folder relative to the program's folder) is set by the build"
#endif

// Tried in order, relative to the program's folder: the installed data
// folder, then build/play beside build/bin in a build tree.
static const char* const DataFolderCandidates[] = {TORVALEN_DATA_FROM_BINDIR, "../play"};

// Whether the folder holds data.dat (a file) or data (a folder), in any
// letter case: the kit's file access matches names that way too.
static bool HoldsGameData(const std::string& folder)
{
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return false;
    bool found = false;
    while (!found) {
        const dirent* entry = readdir(listing);
        if (entry == nullptr) break;
        const bool isArchive = strcasecmp(entry->d_name, "data.dat") == 0;
        const bool isFolder = strcasecmp(entry->d_name, "data") == 0;
        if (!isArchive && !isFolder) continue;
        struct stat info;
        if (stat((folder + "/" + entry->d_name).c_str(), &info) != 0) continue;
        found = isArchive ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode);
    }
    closedir(listing);
    return found;
}

int KitEnterDataFolderFrom(const char* programPath)
{
    if (HoldsGameData(".")) return 0;
    if (programPath == nullptr) return -1;
    const std::string program = programPath;
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos) return -1;
    const std::string programFolder = program.substr(0, slash);
    for (const char* candidate : DataFolderCandidates) {
        const std::string folder = programFolder + "/" + candidate;
        if (HoldsGameData(folder)) return chdir(folder.c_str()) == 0 ? 0 : -1;
    }
    return -1;
}

int KitEnterDataFolder()
{
    // The link names the program file itself, with every symbolic link on
    // the way (such as /usr/games/torvalen -> ../bin/torvalen) resolved.
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof program) {
        return KitEnterDataFolderFrom(nullptr);
    }
    program[length] = '\0';
    return KitEnterDataFolderFrom(program);
}
