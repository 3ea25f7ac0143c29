// Why the latest failing kit call failed: one line per thread, as errno is
// kept, so that the mixer's and the loading threads keep their own.
#include <cstdarg>
#include <cstdio>

#include "kit/base.h"
#include "kit/kit.h"

// Longer reasons are cut.
constexpr size_t MaxReasonBytes = 320;

static thread_local struct {
    char reason[MaxReasonBytes];
    unsigned failures;
} LASTERROR;

static void Record(const char* format, va_list arguments)
{
    std::vsnprintf(LASTERROR.reason, sizeof LASTERROR.reason, format, arguments);
    ++LASTERROR.failures;
}

int KitFail(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    Record(format, arguments);
    va_end(arguments);
    return -1;
}

int KitFailUnlessExplained(unsigned failuresBefore, const char* format, ...)
{
    if (LASTERROR.failures != failuresBefore) {
        return -1;
    }
    va_list arguments;
    va_start(arguments, format);
    Record(format, arguments);
    va_end(arguments);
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
