// The game program. Its command line is not read.
#include "game/game.h"

int main()
{
    // Started from a desktop menu or any other folder, the game plays from
    // its installed data; every asset path stays relative to that folder.
    KitEnterDataFolder();
    return RunProgram();
}
