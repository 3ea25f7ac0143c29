// Frame pacing against simulated displays: whatever the presents do, the
// game sees 60 frames a second of real time.
#include <gtest/gtest.h>

#include <cstdint>

#include "kit/kit.h"
#include "kit/kit_internal.h"

namespace {

constexpr uint64_t Millisecond = 1000000;
constexpr uint64_t Second = 1000 * Millisecond;

// One simulated machine: a clock, a display whose presents wait for its
// retrace (every retracePeriod, 0 for none) while vertical sync is on, or
// else take presentCost, and a game that spends workTime on each frame.
struct SimulatedDisplay {
    uint64_t now;
    uint64_t retracePeriod;
    uint64_t presentCost;
    uint64_t workTime;
    uint64_t everyFourthWorkTime;  // a busy machine: every fourth frame takes this long
    int retraceWait;
    int shows;
};
SimulatedDisplay display;

uint64_t SimulatedNow()
{
    return display.now;
}

void SimulatedSleepUntil(uint64_t time)
{
    if (time > display.now) display.now = time;
}

int SimulatedShow()
{
    ++display.shows;
    if (display.retraceWait && display.retracePeriod != 0)
        display.now = (display.now / display.retracePeriod + 1) * display.retracePeriod;
    else
        display.now += display.presentCost;
    return 0;
}

void SimulatedRetraceWait(int waiting)
{
    display.retraceWait = waiting;
}

const KitPresentPlatform SimulatedPlatform = {SimulatedNow, SimulatedSleepUntil, SimulatedShow, SimulatedRetraceWait};

// Shows a first frame that took `firstFrameWork` (a loading frame), then
// runs frames for `seconds` of simulated time and gives the frames shown per
// second.
double FramesPerSecond(uint64_t seconds, uint64_t firstFrameWork)
{
    display.now += firstFrameWork;
    KitPacedPresent();
    uint64_t end = display.now + seconds * Second;
    int frames = 0;
    for (;;) {
        display.now += frames % 4 == 3 && display.everyFourthWorkTime ? display.everyFourthWorkTime : display.workTime;
        KitPacedPresent();
        if (display.now > end) break;
        ++frames;
    }
    return double(frames) / double(seconds);
}

TEST(FramePacing, SixtyFramesASecondOnEveryDisplay)
{
    struct Case {
        const char* display;
        double retraceMs;  // 0: presents do not wait for a retrace
        double costMs;     // a present's own time without a retrace wait
        double firstFrameMs;
        double everyFourthWorkMs;  // 0: every frame's work takes 1 ms
        FramePacing pacing;
        int retraceWait;
    };
    const Case cases[] = {
        {"no retrace wait, instant presents", 0, 0, 0, 0, FramePacing::Schedule, 1},
        {"144 Hz", 6.9, 0, 0, 0, FramePacing::Schedule, 1},
        {"79 Hz", 12.6, 0, 0, 0, FramePacing::Schedule, 1},
        {"62.5 Hz", 16.0, 0, 0, 0, FramePacing::Schedule, 1},
        {"60 Hz", 1000.0 / 60, 0, 0, 0, FramePacing::Retrace, 1},
        {"59.94 Hz", 1000.0 / 59.94, 0, 0, 0, FramePacing::Retrace, 1},
        {"60 Hz after a slow loading frame", 1000.0 / 60, 0, 400, 0, FramePacing::Retrace, 1},
        // A display slower than 60 Hz cannot show 60 frames while presents
        // wait for it: they stop waiting.
        {"50 Hz", 20.0, 0, 0, 0, FramePacing::Schedule, 0},
        // Software presents that take their time (a virtual X server).
        {"slow software presents", 0, 12.6, 0, 0, FramePacing::Schedule, 1},
        // Frames that fall behind now and then are made up by the next ones.
        {"slow software presents on a busy machine", 0, 5.0, 0, 40, FramePacing::Schedule, 1},
        {"software presents just faster than 60 Hz", 0, 15.5, 0, 0, FramePacing::Schedule, 1},
    };
    for (const Case& c : cases) {
        display = {};
        display.now = 5 * Second;  // the clock does not start at zero
        display.retracePeriod = uint64_t(c.retraceMs * Millisecond);
        display.presentCost = uint64_t(c.costMs * Millisecond);
        display.workTime = 1 * Millisecond;
        display.everyFourthWorkTime = uint64_t(c.everyFourthWorkMs * Millisecond);
        display.retraceWait = 1;
        KitPacingStart(&SimulatedPlatform, 1);
        EXPECT_NEAR(FramesPerSecond(60, uint64_t(c.firstFrameMs * Millisecond)), 60.0, 0.3) << c.display;
        EXPECT_EQ(KitPacingMode(), c.pacing) << c.display;
        EXPECT_EQ(KitPacingRetraceWait(), c.retraceWait) << c.display;
        EXPECT_EQ(display.retraceWait, c.retraceWait) << c.display;
    }
}

}  // namespace
