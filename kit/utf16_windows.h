// UTF-8, the kit's text, to and from UTF-16, the text of Windows' "W" calls;
// and the system's error numbers as the C library's. Shared by the kit and
// the archive tool, so both convert and report alike.
#pragma once

#include <string>

// False when text is not valid UTF-8 (nothing converted).
bool KitWideFromUtf8(const std::string& text, std::wstring* wide);
std::string KitUtf8FromWide(const wchar_t* wide);

// The C library's error number (errno) for a system error code (GetLastError),
// so that messages read alike on every host: a name the system refuses is
// EINVAL, a missing file or folder ENOENT.
int KitErrnoOf(unsigned long systemError);
