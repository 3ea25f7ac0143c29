// The kit's base: what the backends and the modules both stand on, and which
// calls neither of them. Errors, the notices, the program's identity, the
// heap, the clock, and decoding the pictures and the font compiled into the
// program. Never included by the game or the archive layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/last_error.h"

// ---- Errors (last_error.cpp) ----
// KitFail and KitLastError are last_error.h's.
// Failures recorded on this thread so far: a call that passes on another
// part's failure gives a reason of its own only where that part gave none,
// with KitFailUnlessExplained (also -1).
unsigned KitFailureCount();
int KitFailUnlessExplained(unsigned failuresBefore, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Notices (log.cpp) ----
// A line for whoever runs the program, printf-formatted, without its line
// end: on standard error even where SetLogOutput(0) keeps the log quiet, and
// in the log as every other line. A notice is what the player should know of
// (the game goes on without sound, say), not a failure's reason, which
// KitFail keeps.
void KitNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- The program's identity (identity.cpp) ----
// "" where none was given, and the instance name "kit".
const char* KitProgramName();
const char* KitProgramCalled();  // the name, or "the program" in a sentence
const char* KitAppId();
const char* KitInstancePrefix();
// Held from InitKit to EndKit: meanwhile KitSetIdentity refuses.
void KitHoldIdentity(int held);

// ---- The heap (heap_linux.cpp, heap_windows.cpp, heap_web.cpp) ----
// Made ready for start-up's large blocks, first of all in InitKit. Only
// advice to the allocator: nothing fails.
void KitMemoryStart();

// ---- The clock (wait_posix.cpp, wait_windows.cpp) ----
// Monotonic, and waits for a moment of it. KitWaitUntil sleeps on the
// system's precise timer; KitWaitByClock, which the pacing falls back on once
// that timer fails, sleeps short of the moment and spins the rest.
uint64_t KitClockNow();  // nanoseconds
int KitWaitUntil(uint64_t time);
void KitWaitByClock(uint64_t time);

// ---- PNG decoding (png_decode.cpp) ----
// Larger images are refused before any pixel memory is taken.
constexpr int KitMaxImageSide = 8192;
// A decoding that failed notes its log line in this many bytes rather than
// writing it: decoding may run on a helper thread, and the loading thread
// writes the lines in order.
constexpr size_t KitPngNoteSize = 320;
// Decodes to 8-bit RGBA rows. An image that carries no transparency of its
// own (no alpha channel, no tRNS chunk) gets black as its transparent colour.
// Given `bgra`, such an image comes out as B, G, R, A rows instead, the order
// the back buffer keeps, and *bgra tells which order the rows are in. The
// pixels come from malloc; nullptr, with the log line in `note`, on failure.
uint8_t* KitDecodePng(const uint8_t* data, size_t size, int* width, int* height, bool* bgra, char* note);
// The same in RGBA for a picture compiled into the program (the window
// icon, the box's signs); a failure goes to the log.
uint8_t* KitDecodePngMemory(const uint8_t* data, size_t size, int* width, int* height);

// ---- The font (font.cpp) ----
// The one font every text is drawn with, compiled into the program, opened
// at a pixel size. SDL_ttf must be started; the caller closes the font.
// nullptr on failure.
struct _TTF_Font;
_TTF_Font* KitOpenFont(int pixelSize);
