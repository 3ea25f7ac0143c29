// Text between the kit's own form, UTF-8 (every host path and name the kit,
// the archive layer and the tool take), and the bytes of a Windows code
// page, in which archives hold their names. One function each way, over the
// host's own converters (code_page_posix.cpp: iconv; code_page_windows.cpp:
// the system's).
#pragma once

#include <cstdint>
#include <string>

// Code page 0 stands for 932, the archive format's default. False, with
// nothing converted, when a character has no form on the other side
// (nothing is ever replaced by a stand-in), when the input is no valid text
// of its side, or when the host lacks the code page.
bool KitTextToCodePage(uint32_t codePage, const std::string& text, std::string* bytes);
bool KitTextFromCodePage(uint32_t codePage, const std::string& bytes, std::string* text);
