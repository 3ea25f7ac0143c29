// The floor under the game's start-up: the kit started exactly as the game
// starts it, through the kit's own calls, and nothing of the game (no archive
// layer, no assets). The same settings (an identity, logging off, windowed,
// the program's icon), InitKit with its renderer choice, hints, audio device and
// single-instance guard, the back buffer as draw target, one clear, one
// present; prints "ready" and the process's CPU milliseconds so far (every
// thread) once the frame is presented, then ends the kit.
//
//   kit_floor [--window]   (headless by default, as torvalen-sim runs;
//                           --window: a visible window, as torvalen runs)
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "build_config.h"
#include "kit/kit.h"
#include "kit/kit_test_hooks.h"

// The kit's built-in program icon, the one the game's window asks for.
constexpr int ProgramIconId = 101;

int main(int argc, char** argv)
{
    const bool window = argc > 1 && std::strcmp(argv[1], "--window") == 0;
    KitSetHeadless(window ? 0 : 1);
    // The kit allows one copy per window title: a title of its own, as the game's runners take.
    char title[64];
    std::snprintf(title, sizeof title, "kit_floor %ld", static_cast<long>(getpid()));
    // The program's identity, given as the game gives its own.
    const KitIdentity identity = {title, TORVALEN_APP_ID, "kit_floor"};
    KitSetIdentity(&identity);
    SetWindowTitle(title);
    SetWindowIconId(ProgramIconId);
    SetLogOutput(0);
    ChangeWindowMode(1);  // the game's answer to its full-screen question in both benches
    if (InitKit() != 0) {
        return 1;
    }
    if (SetDrawTarget(DrawTargetBackBuffer) != 0 || ClearDrawTarget() != 0 || PresentFrame() != 0) {
        EndKit();
        return 1;
    }
    timespec cpu = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    std::printf("ready %.3f\n", double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6);
    std::fflush(stdout);
    return EndKit() == 0 ? 0 : 1;
}
