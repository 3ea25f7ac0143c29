// The program as a whole, headless: its start-up order, the full-screen
// question, and the ways a closed window ends it. Each test starts and ends
// the kit itself.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/game.h"
#include "game/headless.h"
#include "kit_calls.h"

namespace {

int questionAnswer = IDNO;

int AnswerQuestion(const char*, const char*, unsigned type)
{
    return (type & MB_YESNO) == MB_YESNO ? questionAnswer : IDOK;
}

// Runs the whole program headless; the window is closed before the given
// message pump. The kit calls it made.
std::vector<std::string> RunProgramClosedAtPump(int pump, int* exitCode)
{
    KitSetHeadless(1);
    KitSetMessageBoxAnswer(AnswerQuestion);
    GiveTitlesThisProcessId(true);
    CloseWindowBeforePump(pump);
    StartRecordingKitCalls();
    *exitCode = RunProgram();
    CloseWindowBeforePump(0);
    return StopRecordingKitCalls();
}

const std::string Question = std::string("MessageBoxA nullptr \"") + FullScreenQuestion + "\" \"" +
                             FullScreenQuestionCaption + "\" " +
                             std::to_string(MB_ICONQUESTION | MB_YESNO);

TEST(Program, StartUpOrderAndTheFullScreenQuestion)
{
    const struct {
        int answer;
        std::vector<std::string> calls;  // up to the back buffer as the draw target
    } cases[] = {
        // No: windowed.
        {IDNO, {"SetWindowTitle Torvalen", "SetWindowIconId 101", "SetLogOutput 0", Question, "ChangeWindowMode 1", "InitKit", "SetDrawTarget -2"}},
        // Yes leaves the kit's default, full screen.
        {IDYES, {"SetWindowTitle Torvalen", "SetWindowIconId 101", "SetLogOutput 0", Question, "InitKit", "SetDrawTarget -2"}},
    };
    for (const auto& c : cases) {
        questionAnswer = c.answer;
        int exitCode = -1;
        std::vector<std::string> calls = RunProgramClosedAtPump(1, &exitCode);
        ASSERT_GE(calls.size(), c.calls.size());
        calls.resize(c.calls.size());
        EXPECT_EQ(calls, c.calls) << "answer " << c.answer;
        EXPECT_EQ(exitCode, ExitNormal);
    }
}

TEST(Program, AClosedWindowEndsTheProgramAtTheNextSample)
{
    questionAnswer = IDNO;
    const std::vector<std::string> frame = {"ProcessMessages", "ClearDrawTarget", "PresentFrame"};
    // Closed before pump 1: no frame; before pump 3: the loading frame and
    // the first title frame were shown.
    for (int pump : {1, 3}) {
        int exitCode = -1;
        const std::vector<std::string> calls = RunProgramClosedAtPump(pump, &exitCode);
        std::vector<std::string> expected = {"SetDrawTarget -2"};
        for (int shown = 1; shown < pump; ++shown) {
            expected.insert(expected.end(), frame.begin(), frame.end());
        }
        expected.push_back("ProcessMessages");
        expected.push_back("EndKit");
        ASSERT_GE(calls.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(calls.end() - expected.size(), calls.end()), expected)
            << "closed before pump " << pump;
        EXPECT_EQ(exitCode, ExitNormal);
    }
}

TEST(SampleInput, AClosedWindowLeavesTheKeySetsAsTheyWere)
{
    GiveTitlesThisProcessId(false);
    ASSERT_TRUE(StartHeadlessGame("program-tests", nullptr));
    HoldKeys(InputLeft);
    heldKeys = 0;
    ASSERT_TRUE(SampleInput());
    ASSERT_EQ(heldKeys, InputLeft);
    ASSERT_EQ(pressedKeys, InputLeft);

    HoldKeys(InputLeft | InputEnter);
    CloseWindowBeforePump(1);
    EXPECT_FALSE(SampleInput());
    EXPECT_EQ(heldKeys, InputLeft);
    EXPECT_EQ(pressedKeys, InputLeft);
    EXPECT_FALSE(SampleInput());  // and at every later sample
    EXPECT_EQ(heldKeys, InputLeft);

    EXPECT_EQ(EndHeadlessGame(), ExitNormal);
}

}  // namespace
