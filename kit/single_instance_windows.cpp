// The single-instance guard on Windows: one running copy per user session
// and window title, and a second copy's start-up as the cue for the first to
// come to the front.
//
// The guard is a named mutex in the session's own namespace ("Local\"), so
// copies in other sessions (another user logged on at the same time) do not
// see it, and the system lets it go with a copy that ends in any way. A
// semaphore beside it counts the second copies' requests to raise the
// window; a second copy, started last and so allowed to take the
// foreground, hands that right on before it asks, and the running copy
// uses it as it takes the requests: only the foreground's owner may give
// the foreground away, and SDL's raise alone only restacks the window,
// leaving another one active.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kit/backend_parts.h"
#include "kit/base.h"
#include "kit/system_windows.h"
#include "kit/utf16_windows.h"
// After windows.h, which it builds on.
#include <SDL_syswm.h>

static struct {
    HANDLE mutex;
    HANDLE raise;           // released once per request
    int raiseRequests = 0;  // since the claim
} INSTANCE;

static uint64_t TitleDigest(const char* title)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a, 64 bits
    for (const char* c = title ? title : ""; *c; ++c) {
        hash = (hash ^ uint8_t(*c)) * 1099511628211ull;
    }
    return hash;
}

int KitInstanceName(const char* title, int index, char* name, size_t size)
{
    (void)index;  // one name: the session's namespace is the user's own
    snprintf(name, size, "Local\\%s-instance-%016llx", KitInstancePrefix(),
             static_cast<unsigned long long>(TitleDigest(title)));
    return 1;
}

static std::wstring WideName(const char* title, const char* suffix)
{
    char name[80];
    KitInstanceName(title, 0, name, sizeof name);
    std::wstring wide;
    KitWideFromUtf8(std::string(name) + suffix, &wide);
    return wide;
}

int KitInstanceClaim(const char* title)
{
    const std::wstring mutexName = WideName(title, ""), raiseName = WideName(title, "-raise");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (mutex == nullptr) {
        // Another account's object of that name (a program run as another
        // user in this session): the game would rather run unguarded than
        // be kept from starting.
        return 0;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        HANDLE raise = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, raiseName.c_str());
        if (raise != nullptr) {
            AllowSetForegroundWindow(ASFW_ANY);
            ReleaseSemaphore(raise, 1, nullptr);
            CloseHandle(raise);
        }
        return KitFail("another copy of %s is running", title);
    }
    INSTANCE.mutex = mutex;
    INSTANCE.raise = CreateSemaphoreW(nullptr, 0, LONG_MAX, raiseName.c_str());
    INSTANCE.raiseRequests = 0;
    return 0;
}

static void TakeForeground(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window != nullptr && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_WINDOWS) {
        SetForegroundWindow(info.info.win.window);
    }
}

int KitInstanceTakeRaiseRequests(SDL_Window* window)
{
    if (INSTANCE.raise == nullptr) {
        return 0;
    }
    int requests = 0;
    while (WaitForSingleObject(INSTANCE.raise, 0) == WAIT_OBJECT_0) {
        ++requests;
    }
    INSTANCE.raiseRequests += requests;
    if (requests > 0) {
        TakeForeground(window);
    }
    return requests;
}

void KitInstanceRelease()
{
    if (INSTANCE.raise != nullptr) {
        CloseHandle(INSTANCE.raise);
    }
    if (INSTANCE.mutex != nullptr) {
        CloseHandle(INSTANCE.mutex);
    }
    INSTANCE.raise = nullptr;
    INSTANCE.mutex = nullptr;
}

int KitRaiseRequestCount()
{
    return INSTANCE.raiseRequests;
}
