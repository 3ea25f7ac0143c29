// Game benchmarks, printed as figures (run from a folder holding data.dat,
// e.g. build/play):
//   playing frames: 10,801 Playing frames headless with rendering, through the
//     real frame loop, from the title, a new run after each lost run; frames
//     per second and the median / p99 time of one Playing pass;
//   start-up: process start to the first presented title frame, headless,
//     over several fresh processes;
//   peak memory: the largest resident set of the whole session.
#include <sys/resource.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/game.h"

using Clock = std::chrono::steady_clock;

static int AnswerNo(const char*, const char*, unsigned type)
{
    return (type & MB_YESNO) == MB_YESNO ? IDNO : IDOK;
}

static bool StartHeadless()
{
    KitSetHeadless(1);
    KitSetMessageBoxAnswer(AnswerNo);
    ConfigureProgram();
    char title[64];
    std::snprintf(title, sizeof title, "torvalen-bench %ld", static_cast<long>(getpid()));
    SetWindowTitle(title);
    return StartKit();
}

static void HoldKeys(uint8_t keys)
{
    unsigned char down[256] = {};
    for (int bit = 0; bit < InputKeyCount; ++bit) {
        if ((keys & (1u << bit)) != 0) {
            down[InputKeyCodes[bit]] = 1;
        }
    }
    KitInjectKeyState(down);
}

// The script: confirm on the title and on result screens (every other pass, so
// each confirm is a fresh press); in a run, steer in a slow square pattern.
static uint8_t ScriptKeys(long pass)
{
    if (gameState == GameState::Title || gameState == GameState::TimeUp || gameState == GameState::LivesGone) {
        return pass % 2 == 0 ? InputEnter : 0;
    }
    static const uint8_t pattern[] = {InputLeft, InputUp, InputRight, InputDown};
    return pattern[(pass / 90) % 4];
}

// CPU time of the frame loop's thread: on a busy machine wall time also counts
// the time other processes had the core.
static double ThreadCpuMilliseconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

static double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

static int MeasureStartupOnce(Clock::time_point processStart)
{
    if (!StartHeadless()) {
        return 1;
    }
    while (gameState != GameState::Title || !RunFramePass()) {
        if (gameState != GameState::Title && !RunFramePass()) {
            return 1;
        }
    }
    std::printf("%.3f\n", Milliseconds(Clock::now() - processStart));
    EndProgram();
    return 0;
}

static double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
    return values[index];
}

static void MeasureStartup(const char* self)
{
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const std::string command = std::string(self) + " --startup-once";
        FILE* child = popen(command.c_str(), "r");
        double ms = 0;
        if (child == nullptr || std::fscanf(child, "%lf", &ms) != 1) {
            std::printf("start-up: the child run failed\n");
            if (child != nullptr) {
                pclose(child);
            }
            return;
        }
        pclose(child);
        times.push_back(ms);
    }
    std::printf("start-up to the first presented title frame (headless, 7 processes): "
                "median %.1f ms, min %.1f ms, max %.1f ms\n",
                Percentile(times, 0.5), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));
}

static int MeasurePlaying()
{
    if (!StartHeadless()) {
        std::printf("the kit did not start\n");
        return 1;
    }
    SeedRandom(20261213);
    constexpr int PlayingFrames = RunFrames + 1;
    std::vector<double> passTimes;
    std::vector<double> passCpuTimes;
    passTimes.reserve(PlayingFrames);
    passCpuTimes.reserve(PlayingFrames);
    int runs = 0;
    Clock::duration playing {};
    double playingCpu = 0;
    for (long pass = 1; static_cast<int>(passTimes.size()) < PlayingFrames; ++pass) {
        HoldKeys(ScriptKeys(pass));
        const bool isPlaying = gameState == GameState::Playing;
        runs += gameState == GameState::NewRun ? 1 : 0;
        const double cpuStart = ThreadCpuMilliseconds();
        const Clock::time_point start = Clock::now();
        const bool goOn = RunFramePass();
        const Clock::duration took = Clock::now() - start;
        const double cpuTook = ThreadCpuMilliseconds() - cpuStart;
        if (!goOn) {
            std::printf("the loop ended early, in pass %ld\n", pass);
            return 1;
        }
        if (isPlaying) {
            passTimes.push_back(Milliseconds(took));
            passCpuTimes.push_back(cpuTook);
            playing += took;
            playingCpu += cpuTook;
        }
    }
    const double seconds = Milliseconds(playing) / 1000.0;
    std::printf("playing frames: %d in %d runs\n", PlayingFrames, runs);
    std::printf("  wall time: %.3f s, %.0f frames/s; per pass median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                seconds, PlayingFrames / seconds, Percentile(passTimes, 0.5),
                Percentile(passTimes, 0.99), Percentile(passTimes, 1.0));
    std::printf("  loop thread CPU time: %.3f s, %.0f frames/s; per pass median %.3f ms, p99 %.3f ms\n",
                playingCpu / 1000.0, PlayingFrames / (playingCpu / 1000.0),
                Percentile(passCpuTimes, 0.5), Percentile(passCpuTimes, 0.99));
    EndProgram();
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (ru_maxrss) of the session: %ld KiB\n", usage.ru_maxrss);
    return 0;
}

int main(int argc, char** argv)
{
    const Clock::time_point processStart = Clock::now();
    if (argc > 1 && std::strcmp(argv[1], "--startup-once") == 0) {
        return MeasureStartupOnce(processStart);
    }
    MeasureStartup(argv[0]);
    return MeasurePlaying();
}
