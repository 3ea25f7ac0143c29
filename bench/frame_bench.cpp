// Frame cost, printed as figures (run from a folder holding data.dat, e.g.
// build/play):
//   headless: Playing frames through the real frame loop with the software
//     renderer, each frame's drawing carried out before the next starts
//     (the renderer's command queue is flushed after every pass), in frames
//     per second of the loop thread's CPU time;
//   window (only with a display, e.g. under Xvfb): Playing frames in a real
//     640x480 window, paced to the display as in the game, in CPU time of the
//     whole process (every thread, the GL driver's included) per frame.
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

// Runs the loop until `frames` Playing passes have been made and returns the
// CPU milliseconds (of `clock`) spent in them; negative if the loop ended.
static double PlayFrames(int frames, clockid_t clock, bool flush)
{
    double cpu = 0;
    int played = 0;
    for (long pass = 1; played < frames; ++pass) {
        HoldKeys(ScriptKeys(pass));
        const bool isPlaying = gameState == GameState::Playing;
        const double start = CpuMilliseconds(clock);
        if (!RunFramePass()) {
            return -1;
        }
        if (flush) {
            SDL_RenderFlush(KitVideo().renderer);
        }
        if (isPlaying) {
            cpu += CpuMilliseconds(clock) - start;
            ++played;
        }
    }
    return cpu;
}

static int MeasureHeadless(bool quick)
{
    if (!StartDrivenGame("frame_bench", nullptr, true)) {
        std::printf("the kit did not start\n");
        return 1;
    }
    SeedRandom(20261213);
    const int frames = quick ? 3000 : RunFrames + 1;
    // Rounds, keeping the best: other processes on the core only ever add time.
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        best = std::min(best, PlayFrames(frames / 3, CLOCK_THREAD_CPUTIME_ID, true));
    }
    EndProgram();
    if (best < 0) {
        std::printf("the loop ended early\n");
        return 1;
    }
    const double msPerFrame = best / (frames / 3);
    std::printf("headless, drawing carried out every frame: %.4f ms of CPU per Playing frame\n", msPerFrame);
    std::printf("figure frame.headless_fps %.0f\n", 1000.0 / msPerFrame);
    return 0;
}

static int MeasureWindow(bool quick)
{
    if (!StartDrivenGame("frame_bench", nullptr, false)) {
        std::printf("figure frame.window_cpu_ms nan\n");
        return 1;
    }
    SeedRandom(20261213);
    // The first second settles the pacing (the kit learns whether presents wait).
    PlayFrames(60, CLOCK_PROCESS_CPUTIME_ID, false);
    const int frames = quick ? 180 : 600;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = PlayFrames(frames, CLOCK_PROCESS_CPUTIME_ID, false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EndProgram();
    if (cpu < 0) {
        std::printf("the loop ended early\n");
        return 1;
    }
    std::printf("window: %d Playing frames in %.2f s (%.1f frames/s), %.3f ms of process CPU per frame\n", frames,
                seconds, frames / seconds, cpu / frames);
    std::printf("figure frame.window_cpu_ms %.3f\n", cpu / frames);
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
