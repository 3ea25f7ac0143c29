// Why the latest failing kit call failed: one line per thread, as errno is
// kept, so that the mixer's and the loading threads keep their own.
#include <cstdarg>
#include <cstdio>

#include "kit/kit.h"
#include "kit/kit_internal.h"

// Longer reasons are cut.
constexpr size_t MaxReasonBytes = 320;

static thread_local struct {
    char reason[MaxReasonBytes];
    unsigned failures;
} LASTERROR;

int KitFail(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(LASTERROR.reason, sizeof LASTERROR.reason, format, arguments);
    va_end(arguments);
    ++LASTERROR.failures;
    return -1;
}

unsigned KitFailureCount()
{
    return LASTERROR.failures;
}

const char* KitLastError()
{
    return LASTERROR.reason;
}
