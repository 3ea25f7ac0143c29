/*
 * Converts between UTF-8 and UTF-16 with the Windows conversion calls, each in two passes: one
 * measuring the length, one filling the buffer.
 */
#include "kit/windows_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

bool KitWideFromUtf8(const std::string& text, std::wstring* wide)
{
    wide->clear();
    if (text.empty()) {
        return true;
    }
    // Invalid UTF-8 makes this return 0, which becomes false.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (length <= 0) {
        return false;
    }
    wide->resize(size_t(length));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide->data(), length) == length;
}

std::string KitUtf8FromWide(const wchar_t* wide)
{
    // With length -1 the count includes the terminating null, so "ab" gives 3 and empty text gives
    // 1; pop_back below removes it.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return std::string();
    }
    std::string text(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.pop_back();
    return text;
}
