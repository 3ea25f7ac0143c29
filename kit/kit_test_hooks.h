// Hooks for tests, benchmarks and the headless runner, never used by the
// game: they choose the backend, stand in for the user (keys, message boxes),
// and read back what the kit drew, logged, allocated and played.
#pragma once

#include <cstdint>

#include "kit/kit.h"

// ---- Before InitKit ----
void KitSetHeadless(int on);      // the null backend (kit/backend.h): no visible window, no device, no pacing
void KitSetAudioEnabled(int on);  // 0 starts without a sound device

// ---- In the user's place ----
void KitInjectKeyState(const unsigned char* down);                                                 // 256 flags by KeyCode in the keyboard's place (pads still count); nullptr returns to the keyboard
void KitSetMessageBoxAnswer(int (*answer)(const char* text, const char* caption, unsigned type));  // nullptr: the backend's box

// ---- Log and memory ----
void KitSetLogSink(void (*sink)(const char* line));  // receives log lines even with SetLogOutput(0)
void KitSetLogDirectory(const char* directory);      // where Log.txt goes; nullptr: the start directory
void KitSetAllocFailAfter(int allocations);          // the next KitAlloc calls after that many fail; -1 never

// ---- What was drawn and played ----
int KitReadBackBuffer(uint32_t* pixels);  // ScreenWidth * ScreenHeight, 0xAARRGGBB
int KitSaveBackBuffer(const char* pngPath);
struct KitSoundState {
    int playing;  // 1 while one of its play buffers plays
    int looping;  // its latest start loops
    int volume;   // 0..255, as SetSoundVolume left it
    int starts;   // since it was loaded; a start refused (no restart of a playing buffer) does not count
};
int KitReadSoundState(SoundHandle sound, KitSoundState* state);  // 0, or -1 for a bad handle

// ---- The process ----
int KitProcessId();  // this process's number, which tells copies of a program apart
