// The game program. Its command line is not read.
#include "game/game.h"

int main()
{
    return RunProgram();
}
