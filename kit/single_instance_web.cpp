// The one-copy guard in a browser: one running copy per browser profile.
//
// The page asks for a Web Lock named after the game before the program
// starts (packaging/web/torvalen.js): the lock manager is shared by every tab
// of the profile, so only one tab holds it, until that tab closes. The page
// notes in Module.instanceTaken when another tab holds it; the claim only
// reads that. Under nodejs (torvalen-sim) there is no page and no other copy
// to share anything with, and the claim always succeeds.
#include <emscripten.h>

#include "kit/backend_parts.h"
#include "kit/base.h"

EM_JS(int, WebInstanceTaken, (), { return Module["instanceTaken"] ? 1 : 0; });

int KitInstanceClaim(const char* title)
{
    if (WebInstanceTaken()) {
        return KitFail("%s is running in another tab of this browser", title);
    }
    return 0;
}

// A second tab only tells its player where the game runs: a browser lets no
// tab bring itself forward.
int KitInstanceTakeRaiseRequests(SDL_Window*)
{
    return 0;
}

void KitInstanceRelease()
{
}
