// The monotonic clock and waits for a moment of it on Windows (see
// base.h): the performance counter; a high-resolution waitable
// timer where the system has one (Windows 10 1803 on), else sleeps at the
// system's finest timer resolution with a spin for the last stretch.
#include "kit/base.h"
#include "kit/system_windows.h"

#include <mmsystem.h>

// Older headers lack the flag; older systems refuse it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

constexpr uint64_t Second = 1000000000;
constexpr uint64_t Millisecond = 1000000;

static uint64_t CounterFrequency()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return uint64_t(frequency.QuadPart);
}

static struct {
    const uint64_t frequency = CounterFrequency();  // counts a second; never 0 since Windows XP
    HANDLE timer = nullptr;                         // made at the first wait, kept for the program's life
    bool periodAsked = false;                       // timeBeginPeriod(1) tried for the clock-only wait
    bool fineSleeps = false;                        // ... and granted: Sleep keeps to a millisecond or two
} WAIT;

uint64_t KitClockNow()
{
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    const uint64_t ticks = uint64_t(count.QuadPart);
    // In two parts, so that the product stays within 64 bits.
    return ticks / WAIT.frequency * Second + ticks % WAIT.frequency * Second / WAIT.frequency;
}

// The timer's due time is relative, in 100 ns units, and it may fire a
// little before the counter reaches the moment: the rest is waited again.
int KitWaitUntil(uint64_t time)
{
    if (WAIT.timer == nullptr) {
        WAIT.timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (WAIT.timer == nullptr) {
            return KitFail("no high-resolution waitable timer (error %lu)", GetLastError());
        }
    }
    for (uint64_t now = KitClockNow(); now < time; now = KitClockNow()) {
        LARGE_INTEGER due;
        due.QuadPart = -int64_t((time - now + 99) / 100);
        if (!SetWaitableTimer(WAIT.timer, &due, 0, nullptr, nullptr, FALSE)) {
            return KitFail("cannot set the waitable timer (error %lu)", GetLastError());
        }
        if (WaitForSingleObject(WAIT.timer, INFINITE) != WAIT_OBJECT_0) {
            return KitFail("cannot wait for the waitable timer (error %lu)", GetLastError());
        }
    }
    return 0;
}

// The 1 ms timer resolution is asked once and kept for the program's life
// (Windows gives it back when the program ends). Without it a sleep may
// last a whole 15.6 ms tick longer than asked, so the spin starts earlier.
void KitWaitByClock(uint64_t time)
{
    if (!WAIT.periodAsked) {
        WAIT.periodAsked = true;
        WAIT.fineSleeps = timeBeginPeriod(1) == TIMERR_NOERROR;
    }
    const uint64_t margin = WAIT.fineSleeps ? 2 * Millisecond : 17 * Millisecond;
    for (uint64_t now = KitClockNow(); now < time; now = KitClockNow()) {
        if (time - now > margin) {
            Sleep(DWORD((time - now - margin) / Millisecond));
        } else {
            SwitchToThread();
        }
    }
}
