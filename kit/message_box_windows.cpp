// The SDL backend's message box on Windows (KitShowMessageBox, in
// message_box_sdl.cpp's place): the system's own box, MessageBoxW, modal, with
// the system's question and error icons, its text and caption made UTF-16
// from the kit's UTF-8. Where the system shows no box, the text goes to
// standard error instead, as on other systems.
#include <cstdio>
#include <string>

#include "kit/backend_parts.h"
#include "kit/base.h"
#include "kit/system_windows.h"
#include "kit/utf16_windows.h"

// Text that is not UTF-8 is shown as Latin-1, byte for byte, rather than not at all.
static std::wstring BoxText(const char* text)
{
    std::wstring wide;
    if (!KitWideFromUtf8(text, &wide)) {
        wide.assign(text, text + std::char_traits<char>::length(text));
        for (wchar_t& c : wide) {
            c = static_cast<unsigned char>(c);
        }
    }
    return wide;
}

// IDYES / IDNO for MB_YESNO, IDOK otherwise, as the system's box answers.
int KitShowMessageBox(const char* text, const char* caption, unsigned type, SDL_Window*)
{
    text = text ? text : "";
    caption = caption ? caption : "";
    // No owner, as the box comes before the game's window; brought to the
    // foreground, since nothing else of the program's is there yet.
    const int chosen = MessageBoxW(nullptr, BoxText(text).c_str(), BoxText(caption).c_str(), type | MB_SETFOREGROUND);
    if (chosen != 0) {
        return chosen;
    }
    const bool yesNo = (type & 0xF) == MB_YESNO;
    KitNotice("%s: %s%s", caption, text, yesNo ? " (no box could be shown: answered No)" : "");
    return yesNo ? IDNO : IDOK;
}
