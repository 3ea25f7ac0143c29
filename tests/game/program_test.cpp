// The program as a whole on a recording platform: its start-up order, the
// full-screen question, and the ways a closed window ends it. Each test
// starts and ends the kit itself.
#include <SDL.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/game.h"
#include "game/headless.h"
#include "kit/backend.h"
#include "kit/kit_test_hooks.h"
#include "recording_backend.h"

namespace {

// Runs the whole program with the question answered as given; the window is
// closed at the given message pump. What it asked of the platform.
std::vector<std::string> RunProgramClosedAtPump(int answer, int pump, int* exitCode)
{
    KitSetMessageBoxAnswer(nullptr);
    ChangeWindowMode(0);  // the default of a fresh process, whatever an earlier run chose
    EXPECT_EQ(KitSetBackend(RecordingBackend()), 0);
    AnswerMessageBoxesWith(answer);
    CloseWindowAtPump(pump);
    StartRecordingPlatform();
    *exitCode = RunProgram();
    CloseWindowAtPump(0);
    KitSetHeadless(1);
    return StopRecordingPlatform();
}

const std::string Question = std::string("MessageBox \"") + FullScreenQuestion + "\" \"" + FullScreenQuestionCaption +
                             "\" " + std::to_string(MB_ICONQUESTION | MB_YESNO);

TEST(Program, StartUpOrderAndTheFullScreenQuestion)
{
    const struct {
        int answer;
        std::vector<std::string> requests;  // up to the first frame
    } cases[] = {
        // No: windowed.
        {IDNO, {Question, "ClaimInstance Torvalen", "OpenWindow Torvalen icon 101 windowed", "OpenAudio", "RaiseWindow 1", "PumpEvents"}},
        // Yes leaves the kit's default, full screen.
        {IDYES, {Question, "ClaimInstance Torvalen", "OpenWindow Torvalen icon 101 fullscreen", "OpenAudio", "RaiseWindow 1", "PumpEvents"}},
    };
    for (const auto& c : cases) {
        int exitCode = -1;
        std::vector<std::string> requests = RunProgramClosedAtPump(c.answer, 1, &exitCode);
        ASSERT_GE(requests.size(), c.requests.size());
        requests.resize(c.requests.size());
        EXPECT_EQ(requests, c.requests) << "answer " << c.answer;
        EXPECT_EQ(exitCode, ExitNormal);
    }
}

TEST(Program, KeepsNoLog)
{
    const std::filesystem::path directory = std::filesystem::path(testing::TempDir()) / "program-log";
    std::filesystem::create_directories(directory);
    std::filesystem::remove(directory / "Log.txt");
    KitSetLogDirectory(directory.c_str());
    SetLogOutput(1);
    int exitCode = -1;
    RunProgramClosedAtPump(IDNO, 3, &exitCode);
    EXPECT_EQ(exitCode, ExitNormal);
    // The program switched the log off: a line written now goes nowhere.
    EXPECT_EQ(KitLogWrite("after the program\n"), 0);
    EXPECT_FALSE(std::filesystem::exists(directory / "Log.txt"));
    KitSetLogDirectory(nullptr);
}

TEST(Program, AClosedWindowEndsTheProgramAtTheNextSample)
{
    const std::vector<std::string> frame = {"PumpEvents", "Present"};
    // Closed at pump 1: no frame; at pump 3: the loading frame and the first
    // title frame were shown.
    for (int pump : {1, 3}) {
        int exitCode = -1;
        const std::vector<std::string> requests = RunProgramClosedAtPump(IDNO, pump, &exitCode);
        std::vector<std::string> expected = {"RaiseWindow 1"};
        for (int shown = 1; shown < pump; ++shown) {
            expected.insert(expected.end(), frame.begin(), frame.end());
        }
        expected.insert(expected.end(), {"PumpEvents", "CloseAudio", "CloseWindow"});
        ASSERT_GE(requests.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(requests.end() - expected.size(), requests.end()), expected)
            << "closed at pump " << pump;
        EXPECT_EQ(exitCode, ExitNormal);
    }
}

TEST(SampleInput, AClosedWindowLeavesTheKeySetsAsTheyWere)
{
    ASSERT_TRUE(StartHeadlessGame("program-tests", nullptr));
    HoldKeys(InputLeft);
    heldKeys = 0;
    ASSERT_TRUE(SampleInput());
    ASSERT_EQ(heldKeys, InputLeft);
    ASSERT_EQ(pressedKeys, InputLeft);

    HoldKeys(InputLeft | InputEnter);
    SDL_Event quit = {};
    quit.type = SDL_QUIT;  // what the window's close button sends
    SDL_PushEvent(&quit);
    EXPECT_FALSE(SampleInput());
    EXPECT_EQ(heldKeys, InputLeft);
    EXPECT_EQ(pressedKeys, InputLeft);
    EXPECT_FALSE(SampleInput());  // and at every later sample
    EXPECT_EQ(heldKeys, InputLeft);

    EXPECT_EQ(EndHeadlessGame(), ExitNormal);
}

}  // namespace
