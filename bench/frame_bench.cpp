// Frame cost, printed as figures (run from a folder holding data.dat, e.g.
// build/play):
//   headless: one fixed segment of Playing frames (the same seed and keys
//     every run) through the real frame loop with the software renderer,
//     each frame's drawing carried out before the next starts (the
//     renderer's command queue is flushed after every pass), in frames per
//     second of the whole process's CPU time (every thread);
//   window (only with a display, e.g. under Xvfb): 60 seconds of Playing
//     (--quick: 10) in a real 640x480 window, paced to the display as in the
//     game: the interval from one present to the next (p50, p99, p99.9, max)
//     and the CPU time of the whole process (every thread, the GL driver's
//     included) per frame.
//
//   frame_bench [--quick] [--no-window]
#include <SDL.h>
#include <sys/resource.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/game.h"
#include "game/headless.h"
#include "kit/kit_internal.h"

// Confirm on the title and the result screens (every other pass, so each
// confirm is a fresh press); in a run, steer in a slow square.
static uint8_t ScriptKeys(long pass)
{
    if (gameState == GameState::Title || gameState == GameState::TimeUp || gameState == GameState::LivesGone) {
        return pass % 2 == 0 ? InputEnter : 0;
    }
    static const uint8_t pattern[] = {InputLeft, InputUp, InputRight, InputDown};
    return pattern[(pass / 90) % 4];
}

static double CpuMilliseconds(clockid_t clock)
{
    timespec now = {};
    clock_gettime(clock, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

struct Segment {
    int frames = 0;                   // Playing passes made
    double cpuMs = 0;                 // CPU time spent in them
    std::vector<double> intervalsMs;  // from the pass before to each Playing pass, both Playing
};

// Runs the loop until `frames` Playing passes have been made, or for
// `seconds` of wall time when frames is 0; false if the loop ended.
static bool Play(int frames, double seconds, bool flush, Segment* segment)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastEnd = start;
    bool lastPlaying = false;
    for (long pass = 1;; ++pass) {
        if (frames > 0 ? segment->frames >= frames
                       : std::chrono::duration<double>(lastEnd - start).count() >= seconds) {
            return true;
        }
        HoldKeys(ScriptKeys(pass));
        const bool isPlaying = gameState == GameState::Playing;
        const double cpuStart = CpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
        if (!RunFramePass()) {
            return false;
        }
        if (flush) {
            SDL_RenderFlush(KitVideo().renderer);
        }
        const Clock::time_point end = Clock::now();
        if (isPlaying) {
            segment->cpuMs += CpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
            ++segment->frames;
            if (lastPlaying) {
                segment->intervalsMs.push_back(std::chrono::duration<double, std::milli>(end - lastEnd).count());
            }
        }
        lastPlaying = isPlaying;
        lastEnd = end;
    }
}

static double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * double(values.size())))];
}

static int MeasureHeadless(bool quick)
{
    if (!StartDrivenGame("frame_bench", nullptr, true)) {
        std::printf("FAILED: the kit did not start\n");
        return 1;
    }
    SeedRandom(20261213);
    Segment segment;
    const bool played = Play(quick ? 3000 : RunFrames + 1, 0, true, &segment);
    EndProgram();
    if (!played || segment.cpuMs <= 0) {
        std::printf("FAILED: the loop ended early\n");
        return 1;
    }
    const double msPerFrame = segment.cpuMs / segment.frames;
    std::printf("headless, drawing carried out every frame: %d Playing frames, %.4f ms of process CPU per frame\n",
                segment.frames, msPerFrame);
    std::printf("figure frame.headless_fps %.0f\n", 1000.0 / msPerFrame);
    return 0;
}

static int MeasureWindow(bool quick)
{
    if (!StartDrivenGame("frame_bench", nullptr, false)) {
        std::printf("FAILED: the game's window did not open\n");
        return 1;
    }
    SeedRandom(20261213);
    // The first second settles the pacing (the kit learns whether presents wait).
    Segment settle, segment;
    const double seconds = quick ? 10 : 60;
    const bool played = Play(60, 0, false, &settle) && Play(0, seconds, false, &segment);
    EndProgram();
    if (!played || segment.intervalsMs.empty()) {
        std::printf("FAILED: the loop ended early\n");
        return 1;
    }
    const double p50 = Percentile(segment.intervalsMs, 0.5), p99 = Percentile(segment.intervalsMs, 0.99),
                 p999 = Percentile(segment.intervalsMs, 0.999), max = Percentile(segment.intervalsMs, 1.0);
    std::printf("window: %d Playing frames in %.0f s (%.1f frames/s), %.3f ms of process CPU per frame\n",
                segment.frames, seconds, segment.frames / seconds, segment.cpuMs / segment.frames);
    std::printf("  present to present over %zu intervals: p50 %.2f ms, p99 %.2f ms, p99.9 %.2f ms, max %.2f ms\n",
                segment.intervalsMs.size(), p50, p99, p999, max);
    std::printf("figure frame.window_cpu_ms %.3f\n", segment.cpuMs / segment.frames);
    std::printf("figure frame.window_interval_p50_ms %.2f\n", p50);
    std::printf("figure frame.window_interval_p99_ms %.2f\n", p99);
    std::printf("figure frame.window_interval_p999_ms %.2f\n", p999);
    std::printf("figure frame.window_interval_max_ms %.2f\n", max);
    return 0;
}

int main(int argc, char** argv)
{
    bool quick = false, window = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--no-window") == 0) {
            window = false;
        } else {
            std::fprintf(stderr, "usage: frame_bench [--quick] [--no-window]\n");
            return 2;
        }
    }
    if (MeasureHeadless(quick) != 0) {
        return 1;
    }
    if (!window) {
        return 0;
    }
    if (!std::getenv("DISPLAY")) {
        std::printf("no display: the window figures need one (e.g. Xvfb)\n");
        return 0;
    }
    return MeasureWindow(quick);
}
