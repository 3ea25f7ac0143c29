// Code pages through the system's conversions (see code_page.h): the code
// page's bytes to UTF-16 strictly, and back without best-fit stand-ins, so
// a character with no form of its own fails instead of becoming another.
#include "kit/code_page.h"
#include "kit/utf16_windows.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static UINT SystemCodePage(uint32_t codePage)
{
    return codePage == 0 ? 932u : codePage == 65001 ? UINT(CP_UTF8)
                                                    : UINT(codePage);
}

bool KitTextToCodePage(uint32_t codePage, const std::string& text, std::string* bytes)
{
    std::wstring wide;
    if (!KitWideFromUtf8(text, &wide)) {
        return false;
    }
    if (wide.empty()) {
        bytes->clear();
        return true;
    }
    const UINT system = SystemCodePage(codePage);
    // UTF-8 takes neither the flag nor the question.
    const DWORD flags = system == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* askDefaulted = system == CP_UTF8 ? nullptr : &defaulted;
    const int length = WideCharToMultiByte(system, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr, askDefaulted);
    if (length <= 0 || defaulted) {
        return false;
    }
    std::string result(size_t(length), '\0');
    if (WideCharToMultiByte(system, flags, wide.data(), int(wide.size()), result.data(), length, nullptr, askDefaulted) != length ||
        defaulted) {
        return false;
    }
    *bytes = std::move(result);
    return true;
}

bool KitTextFromCodePage(uint32_t codePage, const std::string& bytes, std::string* text)
{
    if (bytes.empty()) {
        text->clear();
        return true;
    }
    const UINT system = SystemCodePage(codePage);
    const int length = MultiByteToWideChar(system, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), nullptr, 0);
    if (length <= 0) {
        return false;
    }
    std::wstring wide(size_t(length), L'\0');
    if (MultiByteToWideChar(system, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), wide.data(), length) != length) {
        return false;
    }
    // A zero character would cut the name short.
    if (wide.find(L'\0') != std::wstring::npos) {
        return false;
    }
    *text = KitUtf8FromWide(wide.c_str());
    return true;
}
