// The command line and the user's files on Windows (see kit.h): main's argv
// is in the ANSI code page, which holds few of the letters a path may have,
// so the arguments are taken from the system's UTF-16 command line instead.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/system_windows.h"
#include "kit/utf16_windows.h"
// After windows.h, which it builds on.
#include <shellapi.h>

static struct {
    std::vector<std::string> texts;
    std::vector<char*> pointers;  // into texts, ended by nullptr
} ARGUMENTS;

void KitProgramArguments(int* argc, char*** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return;  // argv as the C runtime gave it is the best there is
    }
    ARGUMENTS.texts.clear();
    for (int i = 0; i < count; ++i) {
        ARGUMENTS.texts.push_back(KitUtf8FromWide(wide[i]));
    }
    LocalFree(wide);
    ARGUMENTS.pointers.clear();
    for (std::string& text : ARGUMENTS.texts) {
        ARGUMENTS.pointers.push_back(text.data());
    }
    ARGUMENTS.pointers.push_back(nullptr);
    *argc = count;
    *argv = ARGUMENTS.pointers.data();
}

FILE* KitOpenUserFile(const char* path, const char* mode)
{
    std::wstring widePath, wideMode;
    if (!KitWideFromUtf8(path, &widePath) || !KitWideFromUtf8(mode, &wideMode)) {
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(widePath.c_str(), wideMode.c_str());
}

void KitRemoveUserFile(const char* path)
{
    // DeleteFileW removes files only: not folders, devices or what a link names.
    std::wstring widePath;
    if (KitWideFromUtf8(path, &widePath)) {
        DeleteFileW(widePath.c_str());
    }
}
