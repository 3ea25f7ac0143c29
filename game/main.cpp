// The game program. Its command line is not read.
#include <iterator>

#include "game/game.h"

// Where the data is looked for, relative to the program's folder: the
// installed data folder, and in the build tree's own program only,
// build/play beside build/bin.
static const char* const DataFolders[] = {
    TORVALEN_DATA_FROM_BINDIR,
#ifdef TORVALEN_BUILD_TREE_DATA
    TORVALEN_BUILD_TREE_DATA,
#endif
};

int main()
{
    // Started from a desktop menu or any other folder, the game plays from
    // its installed data; every asset path stays relative to that folder.
    const KitDataLayout layout = {DataArchivePath, AssetPaths, int(std::size(AssetPaths))};
    KitEnterDataFolder(&layout, DataFolders, int(std::size(DataFolders)));
    return RunProgram();
}
