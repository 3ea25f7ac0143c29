// Start-up beside its floor, printed as figures (run from a folder holding
// data.dat, e.g. build/play): fresh processes of the game, started as
// torvalen starts, up to its first presented title frame, and of kit_floor
// (the kit started exactly as the game starts it, one clear, one present,
// nothing of the game), taking turns, so that a busy spell of the machine
// falls on both. Each time runs from the spawn (posix_spawn) to the child's
// "ready" line on its standard output, so loading the program and its
// libraries counts for both. Headless by default (the kit's headless start:
// dummy video and audio, software renderer); with --window both in a real
// window, the game's full-screen question answered No at once, until the
// title (or the floor's cleared frame) is presented. Each child also gives
// the CPU time of all its threads up to that point, which a busy machine
// hardly changes: the median ratio of those is the figure to trust under load.
//
//   startup_bench [--quick] [--window]
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/game.h"
#include "game/headless.h"

extern char** environ;

using Clock = std::chrono::steady_clock;

// The child's side: the real program start, up to the first title frame.
static int GameOnce(bool window)
{
    if (!StartDrivenGame("startup_bench", nullptr, !window)) {
        return 1;
    }
    bool titleDrawn = false;
    while (!titleDrawn) {
        titleDrawn = gameState == GameState::Title;
        if (!RunFramePass()) {
            return 1;
        }
    }
    timespec cpu = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    std::printf("ready %.3f\n", double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6);
    std::fflush(stdout);
    return EndProgram();
}

struct ChildTimes {
    double wallMs;  // from the spawn to the child's "ready"
    double cpuMs;   // the child's own CPU time up to then
};

// The child's times; false on failure.
static bool TimeChild(const std::vector<std::string>& arguments, ChildTimes* times)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t child = 0;
    const Clock::time_point start = Clock::now();
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return false;
    }
    char line[32] = {};
    const ssize_t got = read(pipeEnds[0], line, sizeof line - 1);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    times->wallMs = ms;
    return got > 0 && std::sscanf(line, "ready %lf", &times->cpuMs) == 1 && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

static double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int main(int argc, char** argv)
{
    bool quick = false, window = false, gameOnce = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--window") == 0) {
            window = true;
        } else if (std::strcmp(argv[i], "--game-once") == 0) {
            gameOnce = true;
        } else {
            std::fprintf(stderr, "usage: startup_bench [--quick] [--window]\n");
            return 2;
        }
    }
    if (gameOnce) {
        return GameOnce(window);
    }

    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return 1;
    }
    self[length] = '\0';
    std::string folder(self);
    folder.erase(folder.rfind('/') + 1);
    std::vector<std::string> game = {self, "--game-once"};
    std::vector<std::string> bare = {folder + "kit_floor"};
    if (window) {
        game.push_back("--window");
        bare.push_back("--window");
    }

    const int rounds = quick ? 7 : 21;
    std::vector<double> gameTimes, bareTimes, gameCpu, bareCpu;
    for (int round = 0; round < rounds; ++round) {
        // Alternate which goes first, so neither always follows the other.
        for (int turn = 0; turn < 2; ++turn) {
            const bool gameTurn = (turn == 0) == (round % 2 == 0);
            ChildTimes times = {};
            if (!TimeChild(gameTurn ? game : bare, &times)) {
                std::printf("FAILED: the %s child did not reach its first frame\n", gameTurn ? "game" : "bare");
                return 1;
            }
            (gameTurn ? gameTimes : bareTimes).push_back(times.wallMs);
            (gameTurn ? gameCpu : bareCpu).push_back(times.cpuMs);
        }
    }
    const double gameMs = Median(gameTimes), bareMs = Median(bareTimes);
    const double gameCpuMs = Median(gameCpu), bareCpuMs = Median(bareCpu);
    const char* prefix = window ? "startup.window_" : "startup.";
    std::printf("%s, %d rounds, from the spawn: game median %.1f ms (best %.1f), kit floor median %.1f ms (best %.1f)\n",
                window ? "window" : "headless", rounds, gameMs, *std::min_element(gameTimes.begin(), gameTimes.end()),
                bareMs, *std::min_element(bareTimes.begin(), bareTimes.end()));
    std::printf("figure %sgame_ms %.1f\n", prefix, gameMs);
    std::printf("figure %sbare_ms %.1f\n", prefix, bareMs);
    std::printf("%s, CPU time of every thread up to the first frame: game median %.1f ms, kit floor median %.1f ms\n",
                window ? "window" : "headless", gameCpuMs, bareCpuMs);
    std::printf("figure %sgame_over_bare %.2f\n", prefix, gameMs / bareMs);
    std::printf("figure %sgame_cpu_ms %.1f\n", prefix, gameCpuMs);
    std::printf("figure %sbare_cpu_ms %.1f\n", prefix, bareCpuMs);
    std::printf("figure %scpu_game_over_bare %.2f\n", prefix, gameCpuMs / bareCpuMs);
    return 0;
}
