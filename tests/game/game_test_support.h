// Shared set-up for the game's unit tests: a headless kit with the game's
// assets loaded (from the loose asset folder), and small helpers.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "game/game.h"
#include "game/headless.h"
#include "kit/kit_test_hooks.h"

struct MessageBoxCall {
    std::string text;
    std::string caption;
    unsigned type;
};
extern std::vector<MessageBoxCall> messageBoxCalls;

// One frame-loop pass with these keys held (never Escape): sample, clear,
// game step, present.
bool SampleAndStep(uint8_t keys);

// Puts the game at the start of a run: the next GameStep is its first Playing frame.
void StartNewRun();

// Scrolls the background on until it stands at the offset.
void ScrollBackgroundTo(int offset);

// Back-buffer pixels, 0xAARRGGBB, row by row.
// What the kit's mixer is doing with a sound (a failed read fails the test).
KitSoundState SoundStateOf(SoundHandle sound);

std::vector<uint32_t> ReadScreen();
uint32_t PixelAt(const std::vector<uint32_t>& screen, int x, int y);
// Pixels that differ between two screens inside a rectangle.
int CountChanged(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int x, int y,
                 int width, int height);

// A rectangle of the screen; an empty one has width and height 0.
struct Rect {
    int x, y, width, height;
};
// The smallest rectangle holding every pixel of exactly this colour
// (0xRRGGBB) inside `area`.
Rect InkBox(const std::vector<uint32_t>& screen, Rect area, uint32_t colour);
// The smallest rectangle holding every pixel inside `area` that differs
// between two screens.
Rect ChangedBox(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                Rect area = {0, 0, ScreenWidth, ScreenHeight});

// The game's states by name in test messages.
std::ostream& operator<<(std::ostream& out, GameState state);
std::ostream& operator<<(std::ostream& out, ShipState state);
std::ostream& operator<<(std::ostream& out, RockStatus status);
