// Program entry and the frame loop.
#include "game/game.h"

#include <cstring>

#include "archive/archive.h"
#include "build_config.h"

const char* const WindowTitle = "Torvalen";
const char* const FullScreenQuestion = "フルスクリーンモードで起動しますか?";
const char* const FullScreenQuestionCaption = "モード選択";

static constexpr int WindowIconId = 101;
// What the kit calls the program: its desktop entry is named after the app
// id, and the one-copy guard's names begin with the instance name.
static const KitIdentity Identity = {WindowTitle, TORVALEN_APP_ID, "torvalen"};

void ConfigureProgram()
{
    // data.dat stands in for the data folder: the archive layer is in force
    // from here on, and InitKit and EndKit carry out its duties.
    ArchiveLayerRegister();
    RegisterPadBindings();
    KitSetIdentity(&Identity);
    SetWindowTitle(WindowTitle);
    SetWindowIconId(WindowIconId);
    SetLogOutput(0);
    if (MessageBoxA(nullptr, FullScreenQuestion, FullScreenQuestionCaption,
                    MB_ICONQUESTION | MB_YESNO) == IDNO) {
        ChangeWindowMode(1);
    }
}

bool StartKit()
{
    // InitKit releases by itself what it set up when it fails, so neither
    // failure path calls EndKit.
    if (InitKit() != 0) {
        return false;
    }
    return SetDrawTarget(DrawTargetBackBuffer) == 0;
}

bool RunFramePass()
{
    if (!SampleInput()) {
        return false;
    }
    ClearDrawTarget();
    if (!GameStep()) {
        return false;
    }
    // Escape ends the program after the step of the frame it went down in;
    // that frame is not shown.
    if ((pressedKeys & InputEscape) != 0) {
        return false;
    }
    PresentFrame();
    return true;
}

int EndProgram()
{
    EndKit();
    return ExitNormal;
}

int RunProgram()
{
    ConfigureProgram();
    if (!StartKit()) {
        return ExitKitFailed;
    }
    while (RunFramePass()) {
    }
    return EndProgram();
}

int RunReplayProgram(const Replay& replay)
{
    ConfigureProgram();
    DriveKeys(0);  // the keyboard gives Escape alone
    if (!StartKit()) {
        return ExitKitFailed;
    }
    // The Loading pass, then the replay's passes from the title on; its
    // result screen stays until Escape or the window's closing.
    if (RunFramePass() && StartReplay(replay) == 0) {
        uint32_t frame = 0;
        do {
            DriveKeys(frame < replay.frameCount ? replay.keys[frame++] : 0);
        } while (RunFramePass());
    }
    return EndProgram();
}

const char* ReplayArgument(int argc, char** argv)
{
    const char* path = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--replay") == 0) {
            path = argv[i + 1];
        }
    }
    return path;
}
