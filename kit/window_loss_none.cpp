// A window closed from outside, on systems without X11: no other client can
// destroy the game's window, so there is nothing to watch.
#include "kit/backend_parts.h"
#include "kit/base.h"

void KitWatchWindowLoss(SDL_Window*)
{
}

int KitWindowLost()
{
    return 0;
}
