// UTF-8, the kit's text, to and from UTF-16, the text of Windows' "W" calls.
#pragma once

#include <string>

// False when text is not valid UTF-8 (nothing converted).
bool KitWideFromUtf8(const std::string& text, std::wstring* wide);
std::string KitUtf8FromWide(const wchar_t* wide);
