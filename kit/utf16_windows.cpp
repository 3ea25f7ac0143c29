/*
 * Converts text between UTF-8 and UTF-16 with the Windows conversion calls, each run twice: once
 * with no buffer to learn the length, then into a buffer of exactly that size. It also maps
 * Windows error codes onto C library error numbers.
 */
#include "kit/utf16_windows.h"

#include <cerrno>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

bool KitWideFromUtf8(const std::string& text, std::wstring* wide)
{
    // Cleared first, so empty text gives an empty result and a failure in the length pass leaves
    // it empty.
    wide->clear();
    if (text.empty()) {
        return true;
    }
    // MB_ERR_INVALID_CHARS makes invalid UTF-8 fail instead of being replaced; the explicit size
    // means no terminator is counted.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (length <= 0) {
        return false;
    }
    wide->resize(size_t(length));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide->data(), length) == length;
}

std::string KitUtf8FromWide(const wchar_t* wide)
{
    // With -1 as length the input is read up to its null and the count includes that null, so
    // L"ab" gives 3 and an empty string gives 1.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return std::string();
    }
    std::string text(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    // Drops the null the call wrote; std::string keeps its own.
    text.pop_back();
    return text;
}

int KitErrnoOf(unsigned long systemError)
{
    switch (systemError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    // Any code not listed reads as EIO.
    default:
        return EIO;
    }
}
