// Frame pacing against simulated displays: whatever the presents do, the
// game sees 60 frames a second of real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/backend_parts.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/kit_test_hooks.h"

namespace {

constexpr uint64_t Millisecond = 1000000;
constexpr uint64_t Second = 1000 * Millisecond;

// What the system's timer does when asked to wait.
enum class Timer { Works,
                   FailsAtOnce,      // an error at once (MinGW's clock_nanosleep on the monotonic clock)
                   ReturnsAtOnce };  // success at once, having waited for nothing

// One simulated machine: a clock, a timer, a display whose presents wait
// for its retrace (every retracePeriod, 0 for none) while vertical sync is
// on, or else take presentCost, and a game that spends workTime on each
// frame.
struct SimulatedDisplay {
    Timer timer;
    int timerWaits;  // calls of the system's timer
    int clockWaits;  // calls of the wait by the clock alone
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

int SimulatedWaitUntil(uint64_t time)
{
    ++display.timerWaits;
    switch (display.timer) {
    case Timer::Works:
        display.now = std::max(display.now, time);
        return 0;
    case Timer::FailsAtOnce:
        return KitFail("clock_nanosleep cannot wait on the monotonic clock: Invalid argument");
    case Timer::ReturnsAtOnce:
        return 0;
    }
    return -1;
}

void SimulatedWaitByClock(uint64_t time)
{
    ++display.clockWaits;
    display.now = std::max(display.now, time);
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

const KitPresentPlatform SimulatedPlatform = {SimulatedNow, SimulatedWaitUntil, SimulatedWaitByClock, SimulatedShow,
                                              SimulatedRetraceWait};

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

// Whatever the system's timer does, the schedule holds: where the retrace
// does not pace the frames (none, one faster than 60 Hz, or vertical sync
// off in the driver), a timer that fails or returns at once is reported
// once and the frames wait by the clock alone, never not at all.
TEST(FramePacing, SixtyFramesASecondWhateverTheTimerDoes)
{
    struct Display {
        const char* name;
        double retraceMs;  // 0: no retrace
        int retraceWait;   // the renderer waits for it
    };
    const Display displays[] = {
        {"no retrace", 0, 0},
        {"120 Hz, presents wait for the retrace", 1000.0 / 120, 1},
        {"144 Hz, presents wait for the retrace", 1000.0 / 144, 1},
        {"120 Hz, vertical sync off", 1000.0 / 120, 0},
        {"144 Hz, vertical sync off", 1000.0 / 144, 0},
    };
    struct TimerCase {
        const char* name;
        Timer timer;
    };
    const TimerCase timers[] = {
        {"a working timer", Timer::Works},
        {"a timer that fails at once", Timer::FailsAtOnce},
        {"a timer that returns at once", Timer::ReturnsAtOnce},
    };
    static std::vector<std::string> lines;
    KitSetLogSink([](const char* line) { lines.push_back(line); });
    SetLogOutput(0);
    for (const Display& d : displays) {
        for (const TimerCase& t : timers) {
            const std::string name = std::string(d.name) + ", " + t.name;
            lines.clear();
            display = {};
            display.now = 5 * Second;
            display.timer = t.timer;
            display.retracePeriod = uint64_t(d.retraceMs * Millisecond);
            display.workTime = 1 * Millisecond;
            display.retraceWait = d.retraceWait;
            display.closestPacedShows = UINT64_MAX;
            KitPacingStart(&SimulatedPlatform, d.retraceWait);
            EXPECT_NEAR(FramesPerSecond(60, 0, 0, 0), 60.0, 0.3) << name;
            EXPECT_EQ(KitPacingMode(), FramePacing::Schedule) << name;
            EXPECT_GE(display.closestPacedShows, Second / 120) << name;
            if (t.timer == Timer::Works) {
                EXPECT_EQ(display.clockWaits, 0) << name;
                EXPECT_TRUE(lines.empty()) << name;
                continue;
            }
            // Asked once, then never again.
            EXPECT_EQ(display.timerWaits, 1) << name;
            ASSERT_EQ(lines.size(), 1u) << name;
            const char* reason = t.timer == Timer::FailsAtOnce ? "Invalid argument" : "returned before its time";
            EXPECT_NE(lines[0].find(reason), std::string::npos) << name << ": " << lines[0];
        }
    }
    KitSetLogSink(nullptr);
}

// The system's own timer and the wait by the clock, on the system the tests
// run on: each returns at or after the moment asked, a moment already past
// at once, and the timer reports no failure.
TEST(SystemWait, ReturnsAtOrAfterTheMomentAsked)
{
    const uint64_t offsets[] = {0, 1, 100000, 2 * Millisecond, 20 * Millisecond};
    for (uint64_t offset : offsets) {
        uint64_t moment = KitClockNow() + offset;
        EXPECT_EQ(KitWaitUntil(moment), 0) << offset << " ns: " << KitLastError();
        EXPECT_GE(KitClockNow(), moment) << offset << " ns, the system's timer";
        moment = KitClockNow() + offset;
        KitWaitByClock(moment);
        EXPECT_GE(KitClockNow(), moment) << offset << " ns, by the clock";
    }
    const uint64_t past = KitClockNow() - Second;
    EXPECT_EQ(KitWaitUntil(past), 0) << KitLastError();
    KitWaitByClock(past);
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
