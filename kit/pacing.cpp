// Frame pacing: presenting at 60 frames a second of real time, on the
// display's retrace where it keeps 60 Hz, else on a schedule of the kit's own.
#include <cstdint>

#include "kit/kit_internal.h"

constexpr uint64_t FramePeriod = 1000000000 / 60;  // nanoseconds
// A display within this of 60 Hz shows the game at 60 +- 0.3 frames a second.
constexpr uint64_t RetraceTolerance = FramePeriod / 200;
constexpr int MeasuredFrames = 60;
constexpr int MonitoredFrames = 120;
// Two frames ahead of or behind the schedule within one measurement: the
// presents are not paced at 60 Hz, however the rest of the block goes.
constexpr int64_t DriftLimit = 2 * int64_t(FramePeriod);
constexpr uint64_t CatchUpLimit = 4 * FramePeriod;
// An interval this long is a stall (loading, a busy machine), not the display.
constexpr uint64_t StallInterval = 3 * FramePeriod;

static struct {
    const KitPresentPlatform* platform;
    FramePacing mode;
    int retraceWait;
    uint64_t lastShown;  // when the previous show returned; 0 before the first
    uint64_t deadline;   // Schedule: when the next frame is due
    // The block of intervals measured so far (Measuring and Retrace).
    int blockFrames;
    uint64_t blockTime;
    int64_t blockDrift;  // the block's time minus as many periods
} PACING;

static void HoldToSchedule()
{
    PACING.mode = FramePacing::Schedule;
    PACING.deadline = PACING.lastShown + FramePeriod;
}

// A display slower than 60 Hz cannot show 60 different frames a second while
// presents wait for its retrace: the frames go out on schedule without it and
// may tear, rather than the game running slow.
static void StopWaitingForRetrace()
{
    if (!PACING.retraceWait) return;
    PACING.retraceWait = 0;
    PACING.platform->setRetraceWait(0);
}

static void StartBlock()
{
    PACING.blockFrames = 0;
    PACING.blockTime = 0;
    PACING.blockDrift = 0;
}

// Judges the presents' own rate from the intervals between them, while
// measuring and then while trusting the retrace (the window may move to
// another display, or the driver may stop waiting).
static void MeasureInterval(uint64_t interval)
{
    if (interval >= StallInterval) return;
    ++PACING.blockFrames;
    PACING.blockTime += interval;
    PACING.blockDrift += int64_t(interval) - int64_t(FramePeriod);
    int blockLength = PACING.mode == FramePacing::Measuring ? MeasuredFrames : MonitoredFrames;
    bool fast = PACING.blockDrift < -DriftLimit;
    bool slow = PACING.blockDrift > DriftLimit;
    if (!fast && !slow && PACING.blockFrames == blockLength) {
        uint64_t mean = PACING.blockTime / uint64_t(PACING.blockFrames);
        fast = mean + RetraceTolerance < FramePeriod;
        slow = mean > FramePeriod + RetraceTolerance;
        if (!fast && !slow) {
            PACING.mode = FramePacing::Retrace;
            StartBlock();
            return;
        }
    }
    if (slow) StopWaitingForRetrace();
    if (fast || slow) HoldToSchedule();
}

// Waits for this frame's deadline, 1/60 s after the last one. Frames that
// fell behind by a few periods (a busy machine) go out at once until they
// have caught up, so the game keeps its time; after a longer stall a new
// schedule starts instead.
static void WaitForDeadline()
{
    uint64_t now = PACING.platform->now();
    if (now > PACING.deadline + CatchUpLimit) PACING.deadline = now;
    if (now < PACING.deadline) PACING.platform->sleepUntil(PACING.deadline);
    PACING.deadline += FramePeriod;
}

void KitPacingStart(const KitPresentPlatform* platform, int retraceWait)
{
    PACING = {};
    PACING.platform = platform;
    PACING.retraceWait = retraceWait != 0;
    PACING.mode = retraceWait ? FramePacing::Measuring : FramePacing::Schedule;
}

int KitPacedPresent()
{
    if (PACING.mode == FramePacing::Schedule) WaitForDeadline();
    int result = PACING.platform->show();
    uint64_t previous = PACING.lastShown;
    PACING.lastShown = PACING.platform->now();
    if (PACING.mode != FramePacing::Schedule && previous != 0) MeasureInterval(PACING.lastShown - previous);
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
