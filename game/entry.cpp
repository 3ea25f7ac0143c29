// Program entry and the frame loop.
#include "game/game.h"

#include "archive/archive.h"

const char* const WindowTitle = "Torvalen";
const char* const FullScreenQuestion = "フルスクリーンモードで起動しますか?";
const char* const FullScreenQuestionCaption = "モード選択";

static constexpr int WindowIconId = 101;

void ConfigureProgram()
{
    // data.dat stands in for the data folder: the archive layer is in force
    // from here on, and InitKit and EndKit carry out its duties.
    ArchiveLayerRegister();
    RegisterPadBindings();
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
