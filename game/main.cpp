// The game program. Its command line is read for one option alone,
// `--replay FILE`, which shows a kept run in place of playing; anything else
// on it is not read.
#include <cstdio>
#include <iterator>
#include <string>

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

static struct {
    char folder[4096];  // the player's folder, "" when the system names none
    Replay replay;
} MAIN;

int main(int argc, char** argv)
{
    KitProgramArguments(&argc, &argv);
    const char* replayPath = ReplayArgument(argc, argv);
    // Read before the data folder is entered, so that a relative path means
    // what it meant where the program was started.
    std::string reason;
    if (replayPath != nullptr && !LoadReplayFile(replayPath, &MAIN.replay, &reason)) {
        const std::string text = std::string("Cannot play the replay ") + replayPath + ": " + reason;
        std::fprintf(stderr, "torvalen: %s\n", text.c_str());
        MessageBoxA(nullptr, text.c_str(), WindowTitle, MB_ICONERROR);
        return ExitReplayUnreadable;
    }

    // Started from a desktop menu or any other folder, the game plays from
    // its installed data; every asset path stays relative to that folder.
    const KitDataLayout layout = {DataArchivePath, AssetPaths, int(std::size(AssetPaths))};
    KitEnterDataFolder(&layout, DataFolders, int(std::size(DataFolders)));

    if (KitPlayerFolder(PlayerFolderName, MAIN.folder, sizeof MAIN.folder) != 0) {
        ReportKeepingTrouble(std::string("no folder to keep runs in: ") + KitLastError());
        MAIN.folder[0] = '\0';
    }
    const char* folder = MAIN.folder[0] != '\0' ? MAIN.folder : nullptr;
    LoadKeptBest(folder);
    if (replayPath != nullptr) {
        return RunReplayProgram(MAIN.replay);  // a replay is shown, never kept
    }
    KeepRunsIn(folder);
    return RunProgram();
}
