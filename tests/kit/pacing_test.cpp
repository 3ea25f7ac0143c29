// Frame pacing against simulated displays: whatever the presents do, the
// game sees 60 frames a second of real time.
#include <gtest/gtest.h>

#include <algorithm>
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
    int refusesRetraceOff;         // the driver keeps vertical sync on whatever is asked
    int retraceWait;
    int shows;
    // Presents made while the pacing was not measuring: the closest two.
    uint64_t lastPacedShow;
    uint64_t closestPacedShows;
};
SimulatedDisplay display;

uint64_t SimulatedNow()
{
    return display.now;
}

void SimulatedSleepUntil(uint64_t time)
{
    if (time > display.now) {
        display.now = time;
    }
}

int SimulatedShow()
{
    ++display.shows;
    if (display.retraceWait && display.retracePeriod != 0) {
        display.now = (display.now / display.retracePeriod + 1) * display.retracePeriod;
    } else {
        display.now += display.presentCost;
    }
    if (KitPacingMode() == FramePacing::Measuring) {
        display.lastPacedShow = 0;
    } else {
        if (display.lastPacedShow != 0) {
            display.closestPacedShows = std::min(display.closestPacedShows, display.now - display.lastPacedShow);
        }
        display.lastPacedShow = display.now;
    }
    return 0;
}

int SimulatedRetraceWait(int waiting)
{
    if (!waiting && display.refusesRetraceOff) {
        return -1;
    }
    display.retraceWait = waiting;
    return 0;
}

const KitPresentPlatform SimulatedPlatform = {SimulatedNow, SimulatedSleepUntil, SimulatedShow, SimulatedRetraceWait};

// Shows a first frame that took `firstFrameWork` (a loading frame), then
// runs frames for `seconds` of simulated time, frame `slowFrame` taking
// `slowFrameWork` (a stall), and gives the frames shown per second of the
// time the game was not stalled.
double FramesPerSecond(uint64_t seconds, uint64_t firstFrameWork, int slowFrame, uint64_t slowFrameWork)
{
    display.now += firstFrameWork;
    KitPacedPresent();
    uint64_t end = display.now + seconds * Second + slowFrameWork;
    int frames = 0;
    for (;;) {
        if (slowFrameWork != 0 && frames == slowFrame) {
            display.now += slowFrameWork;
        } else if (frames % 4 == 3 && display.everyFourthWorkTime) {
            display.now += display.everyFourthWorkTime;
        } else {
            display.now += display.workTime;
        }
        KitPacedPresent();
        if (display.now > end) {
            break;
        }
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
        double slowFrameMs;        // 0: none; else frame 600 (10 s in) takes this long
        int refusesRetraceOff;
        double framesPerSecond;
        FramePacing pacing;
        int retraceWait;
    };
    const Case cases[] = {
        {"no retrace wait, instant presents", 0, 0, 0, 0, 0, 0, 60, FramePacing::Schedule, 1},
        {"144 Hz", 6.9, 0, 0, 0, 0, 0, 60, FramePacing::Schedule, 1},
        {"120 Hz", 1000.0 / 120, 0, 0, 0, 0, 0, 60, FramePacing::Schedule, 1},
        {"79 Hz", 12.6, 0, 0, 0, 0, 0, 60, FramePacing::Schedule, 1},
        {"62.5 Hz", 16.0, 0, 0, 0, 0, 0, 60, FramePacing::Schedule, 1},
        {"60 Hz", 1000.0 / 60, 0, 0, 0, 0, 0, 60, FramePacing::Retrace, 1},
        {"59.94 Hz", 1000.0 / 59.94, 0, 0, 0, 0, 0, 60, FramePacing::Retrace, 1},
        {"60 Hz after a slow loading frame", 1000.0 / 60, 0, 400, 0, 0, 0, 60, FramePacing::Retrace, 1},
        // One late frame (the first Playing frame loading a font) is one
        // doubled interval, not a display off 60 Hz.
        {"60 Hz with one 20 ms frame", 1000.0 / 60, 0, 0, 0, 20, 0, 60, FramePacing::Retrace, 1},
        {"60 Hz with a 5 s stall", 1000.0 / 60, 0, 0, 0, 5000, 0, 60, FramePacing::Retrace, 1},
        // A display slower than 60 Hz cannot show 60 frames while presents
        // wait for it: they stop waiting.
        {"50 Hz", 20.0, 0, 0, 0, 0, 0, 60, FramePacing::Schedule, 0},
        // ... unless the driver refuses: then the retrace paces, slower.
        {"50 Hz, vertical sync cannot be turned off", 20.0, 0, 0, 0, 0, 1, 50, FramePacing::Retrace, 1},
        // Software presents that take their time (a virtual X server).
        {"slow software presents", 0, 12.6, 0, 0, 0, 0, 60, FramePacing::Schedule, 1},
        {"slow software presents with a 100 ms stall", 0, 12.6, 0, 0, 100, 0, 60, FramePacing::Schedule, 1},
        {"software presents just faster than 60 Hz", 0, 15.5, 0, 0, 0, 0, 60, FramePacing::Schedule, 1},
        // A frame that runs late delays the ones after it, as a present that
        // misses a retrace does: the next frames are not hurried to catch up.
        // Each 40 ms frame takes 45 ms with its present, the three after it
        // a period each: 4 frames in 95 ms.
        {"slow software presents on a busy machine", 0, 5.0, 0, 40, 0, 0, 42.1, FramePacing::Schedule, 1},
    };
    for (const Case& c : cases) {
        display = {};
        display.now = 5 * Second;  // the clock does not start at zero
        display.retracePeriod = uint64_t(c.retraceMs * Millisecond);
        display.presentCost = uint64_t(c.costMs * Millisecond);
        display.workTime = 1 * Millisecond;
        display.everyFourthWorkTime = uint64_t(c.everyFourthWorkMs * Millisecond);
        display.refusesRetraceOff = c.refusesRetraceOff;
        display.retraceWait = 1;
        display.closestPacedShows = UINT64_MAX;
        KitPacingStart(&SimulatedPlatform, 1);
        double rate = FramesPerSecond(60, uint64_t(c.firstFrameMs * Millisecond), 600,
                                      uint64_t(c.slowFrameMs * Millisecond));
        EXPECT_NEAR(rate, c.framesPerSecond, 0.3) << c.display;
        EXPECT_EQ(KitPacingMode(), c.pacing) << c.display;
        EXPECT_EQ(KitPacingRetraceWait(), c.retraceWait) << c.display;
        EXPECT_EQ(display.retraceWait, c.retraceWait) << c.display;
        // Never a burst: once paced, no two presents closer than half a period.
        EXPECT_GE(display.closestPacedShows, Second / 120) << c.display;
    }
}

// The retrace given up for a slow display is taken back once the display
// keeps 60 Hz again (the window moved back to its first display).
TEST(FramePacing, BackToTheRetraceOnceTheDisplayKeepsSixtyHertz)
{
    display = {};
    display.now = 5 * Second;
    display.retracePeriod = 20 * Millisecond;
    display.workTime = 1 * Millisecond;
    display.retraceWait = 1;
    display.closestPacedShows = UINT64_MAX;
    KitPacingStart(&SimulatedPlatform, 1);
    FramesPerSecond(20, 0, 0, 0);
    EXPECT_EQ(KitPacingMode(), FramePacing::Schedule);
    EXPECT_EQ(display.retraceWait, 0);

    display.retracePeriod = Second / 60;
    EXPECT_NEAR(FramesPerSecond(60, 0, 0, 0), 60.0, 0.3);
    EXPECT_EQ(KitPacingMode(), FramePacing::Retrace);
    EXPECT_EQ(display.retraceWait, 1);
    EXPECT_GE(display.closestPacedShows, Second / 120);
}

}  // namespace
