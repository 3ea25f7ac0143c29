// Frame pacing: presenting at 60 frames a second of real time, on the
// display's retrace where it keeps 60 Hz, else on a schedule of the kit's own.
//
// The display is judged on a block of intervals between presents, never on
// one: an interval after a frame whose own work took half a period or more,
// or one of a stall, says nothing about the display and is not counted, and
// intervals far from the block's median are dropped before the mean is
// taken. The retrace is given up only for a display that really is off
// 60 Hz, and tried again now and then while the kit keeps the schedule.
//
// The schedule's waits are checked: a system timer that fails, or says it
// waited while the clock says otherwise, is reported once in the log and
// replaced by a wait on the clock alone. A frame is never let through early.
#include <algorithm>
#include <cstdint>
#include <string>

#include "kit/backend_parts.h"
#include "kit/base.h"
#include "kit/kit.h"

constexpr uint64_t FramePeriod = 1000000000 / 60;  // nanoseconds
// A display within this of 60 Hz shows the game at 60 +- 0.3 frames a second.
constexpr uint64_t RetraceTolerance = FramePeriod / 200;
constexpr int MeasuredFrames = 60;
constexpr int MonitoredFrames = 120;
// A median this far off 60 Hz is a verdict after a few intervals: a display
// at 50 or 75 Hz needs no full block, and a block at the wrong rate costs
// the game its time.
constexpr int EarlyVerdictFrames = 15;
constexpr uint64_t PlainlyOff = FramePeriod * 3 / 100;
// Intervals further than this from the median are outliers (a missed
// retrace, a busy moment), not the display's period.
constexpr uint64_t OutlierBand = FramePeriod / 5;
// Work this long before a present leaves its interval unjudged; a present
// this late starts a new schedule.
constexpr uint64_t LateLimit = FramePeriod / 2;
// An interval this long is a stall (loading, a busy machine), not the display.
constexpr uint64_t StallInterval = 3 * FramePeriod;
// After the retrace was given up for a slow display, it is tried again after
// these delays, each twice the one before: a display may come back to 60 Hz
// (the window moved back, the compositor recovered), and a try at a display
// that stays slow costs a few frames.
constexpr uint64_t FirstRetry = 5ull * 1000000000;
constexpr uint64_t LongestRetry = 80ull * 1000000000;

static struct {
    const KitPresentPlatform* platform;
    FramePacing mode;
    int retraceWait;
    int retraceFixed;    // the renderer refused to stop waiting for the retrace
    uint64_t lastShown;  // when the previous show returned; 0 before the first
    uint64_t deadline;   // Schedule: when the next frame is due
    uint64_t retryAt;    // Schedule without the retrace: when to try it again; 0 never
    uint64_t retryDelay;
    int timerFailed;  // the schedule waits by the clock alone
    // The block of intervals judged so far (Measuring and Retrace).
    uint64_t intervals[MonitoredFrames];
    int intervalCount;
} PACING;

enum class Verdict { Open,
                     Steady,
                     Fast,
                     Slow };

static Verdict JudgeRate(uint64_t period)
{
    if (period + RetraceTolerance < FramePeriod) {
        return Verdict::Fast;
    }
    if (period > FramePeriod + RetraceTolerance) {
        return Verdict::Slow;
    }
    return Verdict::Steady;
}

// The block's verdict: early when its median is plainly off 60 Hz, else at
// its end from the mean of the intervals near the median. A block with
// outliers for half of it proves nothing and starts again.
static Verdict JudgeBlock(int blockLength)
{
    int count = PACING.intervalCount;
    if (count < EarlyVerdictFrames) {
        return Verdict::Open;
    }
    uint64_t sorted[MonitoredFrames];
    std::copy(PACING.intervals, PACING.intervals + count, sorted);
    std::nth_element(sorted, sorted + count / 2, sorted + count);
    uint64_t median = sorted[count / 2];
    uint64_t distance = median > FramePeriod ? median - FramePeriod : FramePeriod - median;
    if (distance > PlainlyOff) {
        return JudgeRate(median);
    }
    if (count < blockLength) {
        return Verdict::Open;
    }
    uint64_t sum = 0;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        uint64_t interval = PACING.intervals[i];
        if (interval + OutlierBand < median || interval > median + OutlierBand) {
            continue;
        }
        sum += interval;
        ++kept;
    }
    if (kept < count / 2) {
        return Verdict::Open;
    }
    return JudgeRate(sum / uint64_t(kept));
}

static void HoldToSchedule()
{
    PACING.mode = FramePacing::Schedule;
    PACING.deadline = PACING.lastShown + FramePeriod;
}

// A display slower than 60 Hz cannot show 60 different frames a second while
// presents wait for its retrace: the frames go out on schedule without it and
// may tear, rather than the game running slow. A renderer that cannot stop
// waiting leaves the retrace in charge, and the game runs at the display's
// rate as it would on any display whose retrace paces it.
static void LeaveSlowRetrace()
{
    if (PACING.platform->setRetraceWait(0) != 0) {
        PACING.retraceFixed = 1;
        PACING.mode = FramePacing::Retrace;
        return;
    }
    PACING.retraceWait = 0;
    HoldToSchedule();
    PACING.retryAt = PACING.lastShown + PACING.retryDelay;
    PACING.retryDelay = std::min(2 * PACING.retryDelay, LongestRetry);
}

// Judges the presents' own rate, while measuring and then while trusting the
// retrace (the window may move to another display, or the driver may stop
// waiting). A display faster than 60 Hz keeps the retrace wait: the schedule
// holds each frame, and its present still waits for a retrace.
static void MeasureInterval(uint64_t interval, uint64_t work)
{
    if (interval >= StallInterval || work >= LateLimit || PACING.retraceFixed) {
        return;
    }
    PACING.intervals[PACING.intervalCount++] = interval;
    int blockLength = PACING.mode == FramePacing::Measuring ? MeasuredFrames : MonitoredFrames;
    switch (JudgeBlock(blockLength)) {
    case Verdict::Open:
        if (PACING.intervalCount == blockLength) {
            PACING.intervalCount = 0;
        }
        return;
    case Verdict::Steady:
        PACING.mode = FramePacing::Retrace;
        PACING.retryDelay = FirstRetry;
        break;
    case Verdict::Fast:
        HoldToSchedule();
        break;
    case Verdict::Slow:
        LeaveSlowRetrace();
        break;
    }
    PACING.intervalCount = 0;
}

// Back to the retrace, measured again from the next present on.
static void RetryRetrace()
{
    PACING.retryAt = 0;
    if (PACING.platform->setRetraceWait(1) != 0) {
        return;
    }
    PACING.retraceWait = 1;
    PACING.mode = FramePacing::Measuring;
    PACING.intervalCount = 0;
}

// The system's timer is trusted until it fails once: until the deadline
// by the clock alone from then on.
static void WaitUntil(uint64_t time)
{
    if (!PACING.timerFailed) {
        int result = PACING.platform->waitUntil(time);
        if (result == 0 && PACING.platform->now() >= time) {
            return;
        }
        PACING.timerFailed = 1;
        const char* reason = result == 0 ? "it returned before its time" : KitLastError();
        KitLogWrite((std::string("Frames are held to 60 a second by the clock alone: the system's timer failed (") +
                     reason + ").\n")
                        .c_str());
    }
    PACING.platform->waitByClock(time);
}

// Waits for this frame's deadline, 1/60 s after the last one. A frame late
// by half a period or more starts a new schedule from now, as a present that
// missed its retrace waits for the next: the frames after it are not hurried
// to catch up, and no two presents come closer than half a period.
static void WaitForDeadline(uint64_t now)
{
    if (now >= PACING.deadline + LateLimit) {
        PACING.deadline = now;
    }
    if (now < PACING.deadline) {
        WaitUntil(PACING.deadline);
    }
    PACING.deadline += FramePeriod;
}

void KitPacingStart(const KitPresentPlatform* platform, int retraceWait)
{
    PACING = {};
    PACING.platform = platform;
    PACING.retraceWait = retraceWait != 0;
    PACING.mode = retraceWait ? FramePacing::Measuring : FramePacing::Schedule;
    PACING.retryDelay = FirstRetry;
}

int KitPacedPresent()
{
    uint64_t start = PACING.platform->now();
    if (PACING.retryAt != 0 && start >= PACING.retryAt) {
        RetryRetrace();
    }
    if (PACING.mode == FramePacing::Schedule) {
        WaitForDeadline(start);
    }
    int result = PACING.platform->show();
    uint64_t previous = PACING.lastShown;
    PACING.lastShown = PACING.platform->now();
    if (PACING.mode != FramePacing::Schedule && previous != 0) {
        MeasureInterval(PACING.lastShown - previous, start - previous);
    }
    return result;
}

FramePacing KitPacingMode()
{
    return PACING.mode;
}

int KitPacingRetraceWait()
{
    return PACING.retraceWait;
}
