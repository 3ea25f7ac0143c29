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
// title (or the floor's cleared frame) is presented.
//
//   startup_bench [--quick] [--window]
#include <spawn.h>
#include <sys/wait.h>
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
    std::printf("ready\n");
    std::fflush(stdout);
    return EndProgram();
}

// Milliseconds from the spawn to the child's "ready"; negative on failure.
static double TimeChild(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return -1;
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
        return -1;
    }
    char line[16] = {};
    const ssize_t got = read(pipeEnds[0], line, sizeof line - 1);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const bool ok = got > 0 && std::strncmp(line, "ready", 5) == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ok ? ms : -1;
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
    std::vector<double> gameTimes, bareTimes;
    for (int round = 0; round < rounds; ++round) {
        // Alternate which goes first, so neither always follows the other.
        for (int turn = 0; turn < 2; ++turn) {
            const bool gameTurn = (turn == 0) == (round % 2 == 0);
            const double ms = TimeChild(gameTurn ? game : bare);
            if (ms < 0) {
                std::printf("the %s child failed\n", gameTurn ? "game" : "bare");
                return 1;
            }
            (gameTurn ? gameTimes : bareTimes).push_back(ms);
        }
    }
    const double gameMs = Median(gameTimes), bareMs = Median(bareTimes);
    const char* prefix = window ? "startup.window_" : "startup.";
    std::printf("%s, %d rounds, from the spawn: game median %.1f ms (best %.1f), kit floor median %.1f ms (best %.1f)\n",
                window ? "window" : "headless", rounds, gameMs, *std::min_element(gameTimes.begin(), gameTimes.end()),
                bareMs, *std::min_element(bareTimes.begin(), bareTimes.end()));
    std::printf("figure %sgame_ms %.1f\n", prefix, gameMs);
    std::printf("figure %sbare_ms %.1f\n", prefix, bareMs);
    std::printf("figure %sgame_over_bare %.2f\n", prefix, gameMs / bareMs);
    return 0;
}
