// The game without a window or a sound device, driven by injected keys: how
// torvalen-sim, the game benchmark and the game's tests run it.
#pragma once

#include <cstdint>

// Receives the message boxes other than the start-up question; each is then
// answered OK.
using HeadlessMessageSink = void (*)(const char* text, const char* caption, unsigned type);

// Configures the program as torvalen does, answering the full-screen question
// No, and starts the kit headless under a window title made of the program's
// own, the runner's name and this process's id, since the kit allows one copy
// per title. `messages` may be nullptr. False when the kit did not start;
// nothing is left to end then.
bool StartHeadlessGame(const char* name, HeadlessMessageSink messages);

// The same start, in a real window when `headless` is false (the benchmarks
// measure both); a second start in one process loads the assets again.
bool StartDrivenGame(const char* name, HeadlessMessageSink messages, bool headless);

// Exactly these key bits (InputLeft ... InputEscape) are down at the coming samples.
void HoldKeys(uint8_t keys);

// One pass of the frame loop with these keys held; false ends the loop.
bool RunHeadlessPass(uint8_t keys);

// Returns the keyboard to the kit and ends the program as torvalen does; its exit code.
int EndHeadlessGame();
