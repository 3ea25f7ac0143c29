/*
 * Runs the game without a player at the keys. StartDrivenGame resets the game state to Loading,
 * switches the kit headless or windowed, routes message boxes to AnswerMessageBox, then configures
 * and starts the kit as the real program does. Each RunHeadlessPass injects a whole key state
 * built from the eight input bits, then runs one frame pass. EndHeadlessGame drops the injection
 * before ending the kit.
 */
#include "game/headless.h"

#include <cstdio>

#include "game/game.h"
#include "kit/kit_test_hooks.h"

static struct {
    HeadlessMessageSink messages;
} HEADLESS;

static int AnswerMessageBox(const char* text, const char* caption, unsigned type)
{
    // A yes/no box, such as the full-screen question, is answered No and never reaches the sink.
    if ((type & MB_YESNO) == MB_YESNO) {
        return IDNO;  // windowed, though there is no window to see
    }
    if (HEADLESS.messages != nullptr) {
        HEADLESS.messages(text, caption, type);
    }
    return IDOK;
}

bool StartHeadlessGame(const char* name, HeadlessMessageSink messages)
{
    return StartDrivenGame(name, messages, true);
}

bool StartDrivenGame(const char* name, HeadlessMessageSink messages, bool headless)
{
    HEADLESS.messages = messages;
    gameState = GameState::Loading;
    KitSetHeadless(headless ? 1 : 0);
    KitSetMessageBoxAnswer(AnswerMessageBox);
    ConfigureProgram();
    char title[128];
    std::snprintf(title, sizeof title, "%s %s %ld", WindowTitle, name, static_cast<long>(KitProcessId()));
    SetWindowTitle(title);
    return StartKit();
}

void HoldKeys(uint8_t keys)
{
    // Only the keys of set bits are down in the injected table; for example, 0x41 marks
    // InputKeyCodes[0] and InputKeyCodes[6] down.
    unsigned char down[256] = {};
    for (int bit = 0; bit < InputKeyCount; ++bit) {
        if ((keys & (1u << bit)) != 0) {
            down[InputKeyCodes[bit]] = 1;
        }
    }
    KitInjectKeyState(down);
}

bool RunHeadlessPass(uint8_t keys)
{
    HoldKeys(keys);
    return RunFramePass();
}

int EndHeadlessGame()
{
    KitInjectKeyState(nullptr);
    return EndProgram();
}
