// The platform in force: the one place where the backend (backend.h) is
// chosen, before the kit starts, and the message box, which goes to it
// with nothing of the kit's around it.
#include "kit/backend.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/kit_test_hooks.h"

static struct {
    const KitBackend* backend;  // nullptr: SDL's
    // A test's stand-in for the user in message boxes, or nullptr.
    int (*answer)(const char* text, const char* caption, unsigned type);
} PLATFORM;

const KitBackend& KitPlatform()
{
    return PLATFORM.backend ? *PLATFORM.backend : *KitSdlBackend();
}

int KitSetBackend(const KitBackend* backend)
{
    if (!backend) {
        return KitFail("no backend given");
    }
    if (KitVideo().window) {
        return KitFail("the backend cannot change while the kit runs");
    }
    PLATFORM.backend = backend;
    return 0;
}

void KitSetHeadless(int on)
{
    KitSetBackend(on ? KitNullBackend() : KitSdlBackend());
}

void KitSetMessageBoxAnswer(int (*answer)(const char* text, const char* caption, unsigned type))
{
    PLATFORM.answer = answer;
}

// IDYES / IDNO for MB_YESNO, IDOK otherwise, as the backend's box answers;
// 0 where it shows none (the null backend).
int MessageBoxA(void*, const char* text, const char* caption, unsigned type)
{
    if (PLATFORM.answer) {
        return PLATFORM.answer(text, caption, type);
    }
    return KitPlatform().messageBox(text, caption, type, KitVideo().window);
}
