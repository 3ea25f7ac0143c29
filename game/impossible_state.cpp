// The end of a program whose game state went where no step of the game can
// take it. Needs nothing of the game, so any of its files may call it.
#include <cstdio>
#include <cstdlib>

#include "game/game.h"

void AbortOnImpossibleState(const char* what, int value)
{
    std::fprintf(stderr, "torvalen: impossible %s %d\n", what, value);
    std::abort();
}
