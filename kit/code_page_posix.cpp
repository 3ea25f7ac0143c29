// Code pages through the C library's iconv (see code_page.h).
#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "kit/code_page.h"

static std::string CharsetOf(uint32_t codePage)
{
    if (codePage == 65001) {
        return "UTF-8";
    }
    char name[24];
    std::snprintf(name, sizeof name, "CP%u", codePage == 0 ? 932u : codePage);
    return name;
}

// Converts all of in, or nothing: a character without a form in the target
// fails the whole, as does an invalid or cut-short sequence.
static bool Convert(const std::string& to, const std::string& from, const std::string& in, std::string* out)
{
    iconv_t converter = iconv_open(to.c_str(), from.c_str());
    if (converter == iconv_t(-1)) {
        return false;
    }
    // Any of these code pages takes at most 4 bytes for one input byte.
    std::string result(in.size() * 4 + 4, '\0');
    char* source = const_cast<char*>(in.data());
    size_t sourceLeft = in.size();
    char* target = result.data();
    size_t targetLeft = result.size();
    size_t done = iconv(converter, &source, &sourceLeft, &target, &targetLeft);
    if (done != size_t(-1)) {
        done = iconv(converter, nullptr, nullptr, &target, &targetLeft);
    }
    iconv_close(converter);
    // glibc counts characters it replaced; there must be none.
    if (done != 0 || sourceLeft != 0) {
        return false;
    }
    result.resize(result.size() - targetLeft);
    *out = std::move(result);
    return true;
}

bool KitTextToCodePage(uint32_t codePage, const std::string& text, std::string* bytes)
{
    return Convert(CharsetOf(codePage), "UTF-8", text, bytes);
}

bool KitTextFromCodePage(uint32_t codePage, const std::string& bytes, std::string* text)
{
    return Convert("UTF-8", CharsetOf(codePage), bytes, text);
}
