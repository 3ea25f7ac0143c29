// Finding a program's data when it is started from a folder that does not
// hold it: from a desktop menu, a terminal elsewhere, or an unpacked package.
// The program says what its data looks like and where to look, relative to
// its own folder, so a prefix that was moved as a whole still works.
#include <string>

#include "kit/host.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"

// Whether the file exists there as a regular file, its name matched as the
// kit's file access matches it (without regard to letter case).
static bool HoldsFile(const std::string& folder, const char* name)
{
    const int file = KitFileOpen((folder + "/" + name).c_str());
    if (file == 0) {
        return false;
    }
    KitFileClose(file);
    return true;
}

// The archive, or any one of the loose files: a folder that merely shares
// the data folder's name (an empty "Data" in a home folder) holds none of
// them, while a data folder that lacks some file is still the one the player
// meant, and the program's own load-failure report then tells of it.
static bool HoldsData(const std::string& folder, const KitDataLayout& layout)
{
    if (layout.archive != nullptr && HoldsFile(folder, layout.archive)) {
        return true;
    }
    for (int i = 0; i < layout.looseFileCount; ++i) {
        if (HoldsFile(folder, layout.looseFiles[i])) {
            return true;
        }
    }
    return false;
}

int KitEnterDataFolderFrom(const KitDataLayout* layout, const char* const* folders, int folderCount,
                           const char* programPath)
{
    if (layout == nullptr || (layout->looseFileCount > 0 && layout->looseFiles == nullptr)) {
        return KitFail("no description of the data to look for");
    }
    if (HoldsData(".", *layout)) {
        return 0;
    }
    if (programPath == nullptr) {
        return KitFail("the data is not here, and the program's own folder is unknown");
    }
    const std::string program = programPath;
    // The host's separator ("\\" on Windows) or the kit's own.
    const size_t slash = program.find_last_of("/\\");
    if (slash == std::string::npos) {
        return KitFail("the program's path %s names no folder", programPath);
    }
    const std::string programFolder = program.substr(0, slash);
    for (int i = 0; folders != nullptr && i < folderCount; ++i) {
        const std::string folder = programFolder + "/" + folders[i];
        if (HoldsData(folder, *layout) && SetCurrentDirectoryA(folder.c_str()) != 0) {
            return 0;
        }
    }
    return KitFail("neither the current folder nor a data folder beside %s holds the data", programFolder.c_str());
}

int KitEnterDataFolder(const KitDataLayout* layout, const char* const* folders, int folderCount)
{
    std::string program;
    const bool known = KitHostProgramPath(&program);
    return KitEnterDataFolderFrom(layout, folders, folderCount, known ? program.c_str() : nullptr);
}
