// The monotonic clock and waits for a moment of it on POSIX systems (see
// base.h).
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "kit/base.h"

constexpr uint64_t Second = 1000000000;
// The clock-only wait sleeps until this close to the moment, then yields
// until it comes: a relative sleep may overrun by the scheduler's slack.
constexpr uint64_t SpinMargin = 1000000;

static timespec TimespecOf(uint64_t time)
{
    return {time_t(time / Second), long(time % Second)};
}

uint64_t KitClockNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * Second + uint64_t(now.tv_nsec);
}

// clock_nanosleep gives its error as its result and leaves errno as it was;
// an interruption by a signal resumes the same absolute wait.
int KitWaitUntil(uint64_t time)
{
    const timespec until = TimespecOf(time);
    int error;
    while ((error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr)) == EINTR) {
    }
    if (error != 0) {
        return KitFail("clock_nanosleep cannot wait on the monotonic clock: %s", std::strerror(error));
    }
    return 0;
}

void KitWaitByClock(uint64_t time)
{
    for (uint64_t now = KitClockNow(); now < time; now = KitClockNow()) {
        if (time - now > SpinMargin) {
            // Interrupted or refused, the loop reads the clock again.
            const timespec pause = TimespecOf(time - now - SpinMargin);
            nanosleep(&pause, nullptr);
        } else {
            sched_yield();
        }
    }
}
