// Names matched against a listing's pattern, the same for every host's
// folders (file_posix.cpp, file_windows.cpp) and for the archive layer's.
#include "kit/kit.h"

// '*' matches any run of characters, '?' exactly one; letters match without
// regard to case. As on Windows, a trailing ".*" also matches a name that has
// no extension, so "*.*" lists everything.
int KitMatchPattern(const char* pattern, const char* name)
{
    if (pattern == nullptr || name == nullptr) {
        return 0;
    }
    const char* resumePattern = nullptr;
    const char* resumeName = nullptr;
    while (*name != 0) {
        if (*pattern == '*') {
            resumePattern = ++pattern;
            resumeName = name;
        } else if (*pattern != 0 && (*pattern == '?' || KitAsciiLower(*pattern) == KitAsciiLower(*name))) {
            ++pattern;
            ++name;
        } else if (resumePattern != nullptr) {
            pattern = resumePattern;
            name = ++resumeName;
        } else {
            return 0;
        }
    }
    while (*pattern == '*') {
        ++pattern;
    }
    if (pattern[0] == '.' && pattern[1] == '*') {
        pattern += 2;
        while (*pattern == '*') {
            ++pattern;
        }
    }
    return *pattern == 0 ? 1 : 0;
}
