// Runs the kit in a real window for window_test.sh and reports on stdout
// what it sees, one line per event:
//   box 1, answer 1 R     the start-up question, before the kit starts
//   ready                 the window is up
//   driver D renderer R   SDL's video driver and renderer, for diagnosis
//   down CODE / up CODE   a watched key changed (DirectInput codes)
//   frame N               every 10th frame
//   closed                ProcessMessages gave -1
//   still-closed          ... and gives -1 on later calls too
//   box 2, answer 2 R     the question again, after the close
// Usage: kit_window_probe TITLE
//        kit_window_probe TITLE boxes COUNT
//   only the question, COUNT times in a row (box N, answer N R), then exit 0
//        kit_window_probe TITLE rate SECONDS [fullscreen]
//   no question: draws frames for SECONDS and ends with
//   pacing MODE, retrace wait ON/OFF       (what the kit decided)
//   figure window_frames_per_second RATE   (frames shown per second of real time)
//        kit_window_probe TITLE instance
//   no question: a running copy that says ready (or init-failed, exit 1),
//   frame N every 10th frame and raised N each time another copy asks for
//   the window (N requests so far), until the window is closed (exit 0)
//        kit_window_probe TITLE name
//   the single-instance guard's first name: path P, or abstract N
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/backend_parts.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/kit_test_hooks.h"

// Shows the start-up question; the driving script answers it with a key.
static void Ask(int box)
{
    printf("box %d\n", box);
    int answer = MessageBoxA(nullptr, "フルスクリーンモードで起動しますか?", "モード選択", MB_ICONQUESTION | MB_YESNO);
    printf("answer %d %d\n", box, answer);
}

// System libraries under SDL's X11 driver (D-Bus, X11, the GL driver) keep
// memory to the end; with the sanitizer's fast unwinding their allocations
// carry no library name to suppress. The kit's own leaks are checked by the
// headless tests; here the sanitizer still checks every memory access.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}

static const KeyCode watchedKeys[] = {KeyEscape, KeyReturn, KeyLeftShift, KeyRightShift, KeySpace,
                                      KeyNumpadEnter, KeyUp, KeyLeft, KeyRight, KeyDown};

static void DrawFrame(int frame)
{
    ClearDrawTarget();
    DrawLine(0, frame % ScreenHeight, ScreenWidth - 1, frame % ScreenHeight, MakeColor(255, 255, 0), 1);
}

// Frames shown per second of real time, counted from the first present on.
static int MeasureRate(double seconds)
{
    if (InitKit() != 0 || SetDrawTarget(DrawTargetBackBuffer) != 0) {
        printf("init-failed\n");
        return 1;
    }
    DrawFrame(0);
    PresentFrame();
    Uint64 start = SDL_GetPerformanceCounter();
    Uint64 end = start + Uint64(seconds * double(SDL_GetPerformanceFrequency()));
    int frames = 0;
    Uint64 now = start;
    while (ProcessMessages() == 0) {
        DrawFrame(++frames);
        PresentFrame();
        now = SDL_GetPerformanceCounter();
        if (now >= end) {
            break;
        }
    }
    double elapsed = double(now - start) / double(SDL_GetPerformanceFrequency());
    const char* pacing = KitPacingMode() == FramePacing::Retrace    ? "retrace"
                         : KitPacingMode() == FramePacing::Schedule ? "schedule"
                                                                    : "measuring";
    printf("pacing %s, retrace wait %s\n", pacing, KitPacingRetraceWait() ? "on" : "off");
    EndKit();
    printf("figure window_frames_per_second %.2f\n", frames / elapsed);
    return 0;
}

// A running copy for the single-instance checks.
static int RunInstance()
{
    if (InitKit() != 0 || SetDrawTarget(DrawTargetBackBuffer) != 0) {
        printf("init-failed\n");
        return 1;
    }
    printf("ready\n");
    int raised = 0;
    for (int frame = 0; ProcessMessages() == 0; ++frame) {
        if (KitRaiseRequestCount() != raised) {
            printf("raised %d\n", raised = KitRaiseRequestCount());
        }
        if (frame % 10 == 0) {
            printf("frame %d\n", frame);
        }
        DrawFrame(frame);
        PresentFrame();
    }
    EndKit();
    return 0;
}

int main(int argc, char** argv)
{
    bool rate = argc >= 4 && strcmp(argv[2], "rate") == 0;
    bool boxes = argc == 4 && strcmp(argv[2], "boxes") == 0;
    bool instance = argc == 3 && strcmp(argv[2], "instance") == 0;
    bool name = argc == 3 && strcmp(argv[2], "name") == 0;
    if (argc != 2 && !rate && !boxes && !instance && !name) {
        fprintf(stderr, "usage: kit_window_probe TITLE [rate SECONDS [fullscreen] | boxes COUNT | instance | name]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const KitIdentity identity = {"Kit probe", "org.example.KitProbe", "kit-probe"};
    KitSetIdentity(&identity);
    SetWindowTitle(argv[1]);
    SetWindowIconId(101);
    SetLogOutput(0);
    ChangeWindowMode(1);
    KitSetAudioEnabled(0);
    if (rate) {
        ChangeWindowMode(argc == 5 && strcmp(argv[4], "fullscreen") == 0 ? 0 : 1);
        return MeasureRate(atof(argv[3]));
    }
    if (boxes) {
        for (int box = 1; box <= atoi(argv[3]); ++box) {
            Ask(box);
        }
        return 0;
    }
    if (instance) {
        return RunInstance();
    }
    if (name) {
        char text[256];
        bool path = KitInstanceName(argv[1], 0, text, sizeof text) != 0;
        printf("%s %s\n", path ? "path" : "abstract", text);
        return 0;
    }
    Ask(1);
    if (InitKit() != 0 || SetDrawTarget(DrawTargetBackBuffer) != 0) {
        printf("init-failed\n");
        return 1;
    }
    printf("ready\n");
    SDL_RendererInfo info = {};
    SDL_GetRendererInfo(KitVideo().renderer, &info);
    printf("driver %s renderer %s\n", SDL_GetCurrentVideoDriver(), info.name ? info.name : "?");

    int wasDown[256] = {};
    // At 60 frames a second this gives the driving script two minutes.
    for (int frame = 0; frame < 7200; ++frame) {
        if (ProcessMessages() != 0) {
            printf("closed\n");
            if (ProcessMessages() == -1 && ProcessMessages() == -1) {
                printf("still-closed\n");
            }
            Ask(2);
            EndKit();
            return 0;
        }
        for (KeyCode key : watchedKeys) {
            int down = IsKeyDown(key);
            if (down != wasDown[key]) {
                printf("%s %d\n", down ? "down" : "up", key);
            }
            wasDown[key] = down;
        }
        if (frame % 10 == 0) {
            printf("frame %d\n", frame);
        }
        DrawFrame(frame);
        PresentFrame();
    }
    printf("timed-out\n");
    EndKit();
    return 1;
}
