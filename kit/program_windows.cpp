// The running program on Windows (see host.h).
#include <string>

#include "kit/host.h"
#include "kit/kit_test_hooks.h"
#include "kit/system_windows.h"
#include "kit/utf16_windows.h"

bool KitHostProgramPath(std::string* path)
{
    // The module's path can pass MAX_PATH; the buffer grows until it fits.
    std::wstring wide(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, wide.data(), DWORD(wide.size()));
        if (length == 0) {
            return false;
        }
        if (length < wide.size()) {
            wide.resize(length);
            break;
        }
        wide.resize(wide.size() * 2);
    }
    *path = KitUtf8FromWide(wide.c_str());
    return !path->empty();
}

int KitProcessId()
{
    return static_cast<int>(GetCurrentProcessId());
}
