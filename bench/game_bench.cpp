// Game benchmarks (run from a folder holding data.dat, e.g. build/play):
//   playing frames: 10,801 Playing frames (one run's length; --quick: 1,800)
//     headless with rendering, through the real frame loop, from the title, a
//     new run after each lost run; frames per second by the CPU time of the
//     whole process (every thread: the loop's, the renderer's and the sound
//     mixer's) and by wall time, and the time of one Playing pass;
//   start-up: from the top of main to the first presented title frame,
//     headless, over 7 fresh processes (--quick: 3); loading the program and
//     its libraries comes before main and is not counted (startup_bench
//     times from the spawn);
//   peak memory: the largest resident set of the playing session.
// The headline figures close the output as "figure NAME VALUE" lines.
//
//   game_bench [--quick]
#include <sys/resource.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/game.h"
#include "game/headless.h"

using Clock = std::chrono::steady_clock;

static struct {
    int playingFrames = RunFrames + 1;
    int startupProcesses = 7;
} BENCH;

// The script: confirm on the title and on result screens (every other pass, so
// each confirm is a fresh press); in a run, steer in a slow square pattern.
static uint8_t ScriptKeys(long pass)
{
    if (gameState == GameState::Title || gameState == GameState::TimeUp ||
        gameState == GameState::LivesGone) {
        return pass % 2 == 0 ? InputEnter : 0;
    }
    static const uint8_t pattern[] = {InputLeft, InputUp, InputRight, InputDown};
    return pattern[(pass / 90) % 4];
}

// CPU time of the whole process, every thread of it: the frame loop's thread
// is not the only one that works for a frame (the sound mixer has its own). On
// a busy machine wall time also counts the time other processes had the core.
static double ProcessCpuMilliseconds()
{
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

static double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

static double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
    return values[index];
}

// In a child process: passes until the first title frame is presented; prints
// the milliseconds since the process started.
static int MeasureStartupOnce(Clock::time_point processStart)
{
    if (!StartHeadlessGame("bench", nullptr)) {
        return 1;
    }
    bool titleShown = false;
    while (!titleShown) {
        const bool atTitle = gameState == GameState::Title;
        if (!RunHeadlessPass(0)) {
            return 1;
        }
        titleShown = atTitle;
    }
    std::printf("%.3f\n", Milliseconds(Clock::now() - processStart));
    EndHeadlessGame();
    return 0;
}

struct StartupFigures {
    double median, minimum, maximum;
};

static bool MeasureStartup(const char* self, StartupFigures* figures)
{
    std::vector<double> times;
    for (int i = 0; i < BENCH.startupProcesses; ++i) {
        const std::string command = std::string(self) + " --startup-once";
        FILE* child = popen(command.c_str(), "r");
        double ms = 0;
        const bool read = child != nullptr && std::fscanf(child, "%lf", &ms) == 1;
        if (child != nullptr) {
            pclose(child);
        }
        if (!read) {
            std::printf("start-up: the child run failed\n");
            return false;
        }
        times.push_back(ms);
    }
    *figures = {Percentile(times, 0.5), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end())};
    std::printf("start-up from main to the first presented title frame (headless, %d processes): "
                "median %.1f ms, min %.1f ms, max %.1f ms\n",
                BENCH.startupProcesses, figures->median, figures->minimum, figures->maximum);
    return true;
}

struct PlayingFigures {
    double wallFps, cpuFps;
    double passMedian, passP99, passMax;  // wall, ms
    double cpuPassMedian, cpuPassP99;     // process CPU, ms
    long peakKib;
};

static bool MeasurePlaying(PlayingFigures* figures)
{
    if (!StartHeadlessGame("bench", nullptr)) {
        std::printf("the kit did not start\n");
        return false;
    }
    SeedRandom(20261213);
    std::vector<double> passTimes;
    std::vector<double> passCpuTimes;
    passTimes.reserve(BENCH.playingFrames);
    passCpuTimes.reserve(BENCH.playingFrames);
    int runs = 0;
    Clock::duration playing {};
    double playingCpu = 0;
    for (long pass = 1; static_cast<int>(passTimes.size()) < BENCH.playingFrames; ++pass) {
        const uint8_t keys = ScriptKeys(pass);
        const bool isPlaying = gameState == GameState::Playing;
        runs += gameState == GameState::NewRun ? 1 : 0;
        const double cpuStart = ProcessCpuMilliseconds();
        const Clock::time_point start = Clock::now();
        const bool goOn = RunHeadlessPass(keys);
        const Clock::duration took = Clock::now() - start;
        const double cpuTook = ProcessCpuMilliseconds() - cpuStart;
        if (!goOn) {
            std::printf("the loop ended early, in pass %ld\n", pass);
            EndHeadlessGame();
            return false;
        }
        if (isPlaying) {
            passTimes.push_back(Milliseconds(took));
            passCpuTimes.push_back(cpuTook);
            playing += took;
            playingCpu += cpuTook;
        }
    }
    EndHeadlessGame();
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);

    const double seconds = Milliseconds(playing) / 1000.0;
    *figures = {BENCH.playingFrames / seconds,
                BENCH.playingFrames / (playingCpu / 1000.0),
                Percentile(passTimes, 0.5),
                Percentile(passTimes, 0.99),
                Percentile(passTimes, 1.0),
                Percentile(passCpuTimes, 0.5),
                Percentile(passCpuTimes, 0.99),
                usage.ru_maxrss};
    std::printf("playing frames: %d in %d runs\n", BENCH.playingFrames, runs);
    std::printf("  wall time: %.3f s, %.0f frames/s; per pass median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                seconds, figures->wallFps, figures->passMedian, figures->passP99, figures->passMax);
    std::printf("  process CPU time (all threads): %.3f s, %.0f frames/s; per pass median %.3f ms, p99 %.3f ms\n",
                playingCpu / 1000.0, figures->cpuFps, figures->cpuPassMedian, figures->cpuPassP99);
    std::printf("peak memory (ru_maxrss) of the session: %ld KiB\n", figures->peakKib);
    return true;
}

int main(int argc, char** argv)
{
    const Clock::time_point processStart = Clock::now();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--startup-once") == 0) {
            return MeasureStartupOnce(processStart);
        }
        if (std::strcmp(argv[i], "--quick") == 0) {
            BENCH.playingFrames = 1800;
            BENCH.startupProcesses = 3;
        } else {
            std::fprintf(stderr, "usage: game_bench [--quick]\n");
            return 2;
        }
    }
    StartupFigures startup = {};
    PlayingFigures playing = {};
    if (!MeasureStartup(argv[0], &startup) || !MeasurePlaying(&playing)) {
        return 1;
    }
    // The headline figure counts the process's CPU time, all threads: on a
    // shared machine wall time also counts the time other processes had the core.
    std::printf("figure headless.playing_fps %.0f\n", playing.cpuFps);
    std::printf("figure headless.playing_fps_wall %.0f\n", playing.wallFps);
    std::printf("figure headless.playing_pass_median_ms %.3f\n", playing.passMedian);
    std::printf("figure headless.playing_pass_p99_ms %.3f\n", playing.passP99);
    std::printf("figure headless.playing_pass_max_ms %.3f\n", playing.passMax);
    std::printf("figure headless.playing_pass_cpu_median_ms %.3f\n", playing.cpuPassMedian);
    std::printf("figure headless.playing_pass_cpu_p99_ms %.3f\n", playing.cpuPassP99);
    std::printf("figure headless.startup_median_ms %.1f\n", startup.median);
    std::printf("figure headless.startup_min_ms %.1f\n", startup.minimum);
    std::printf("figure headless.startup_max_ms %.1f\n", startup.maximum);
    std::printf("figure headless.peak_rss_kib %ld\n", playing.peakKib);
    return 0;
}
