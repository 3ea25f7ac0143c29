// The pieces the backends (backend.h) are made of, each in a file of its own.
// Called by the backends and, for the one-copy guard, by the window module;
// they call nothing of the modules: what they need of the kit's state comes
// in as arguments. Never included by the game or the archive layer.
#pragma once

#include <cstddef>
#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
union SDL_Event;
enum class KitWindowEvent : uint8_t;  // backend.h

// ---- SDL underneath every backend (sdl_common.cpp) ----
// Starts SDL's video and events with a display that shows windows (any
// driver when anyDriver), trying a few times; 0 or -1.
int KitStartVideo(int anyDriver);
// Waits up to the given milliseconds for an event, as SDL_WaitEventTimeout
// does but safely on X11 (sdl_common.cpp says why); 1 with an event, else 0.
int KitWaitEvent(SDL_Event* event, int milliseconds);
// The window event an SDL event is for the kit: 1 and *out for a close and
// (withFocus) a focus change; 0 for any other.
int KitWindowEventOf(const SDL_Event& event, int withFocus, KitWindowEvent* out);
void KitSetProgramIcon(SDL_Window* window, int iconId);              // the embedded icon for id 101
void KitCloseSdlWindow(SDL_Window* window, SDL_Renderer* renderer);  // either may be nullptr; then SDL_Quit
int KitOpenMixer();                                                  // SDL's audio and SDL_mixer on the driver in force, 16-bit stereo; 0 or -1
void KitCloseMixer();

// ---- Renderers (renderer_choice.cpp) ----
// Creates a renderer for the window: the software one, else OpenGL, OpenGL
// ES, any. A fallback is reported in one notice that begins with `what`.
// SDL_CreateRenderer's flags; nullptr when no renderer at all can be had.
SDL_Renderer* KitCreateRenderer(SDL_Window* window, uint32_t flags, const char* what);

// ---- X11 (window_icons_x11.cpp, window_loss_x11.cpp; window_loss_none.cpp without X11) ----
// Adds the window icon's larger sizes to the one SDL set.
void KitAddLargerWindowIcons(SDL_Window* window);
// A window closed from outside. Watch: before SDL starts video (nullptr) and
// once the game's window has its renderer; only X11 windows are watched.
// Lost: 1 once another client destroyed the window. A connection to the
// display cut by another client ends the program with status 0 and one line.
void KitWatchWindowLoss(SDL_Window* window);
int KitWindowLost();

// ---- The one-copy guard (single_instance_posix.cpp, single_instance_windows.cpp, single_instance_web.cpp) ----
// One running copy per user, display (or Windows session) and window title.
// Claim: 0, or -1 when a copy of the same user's holds the title there (that
// copy is asked to raise its window).
int KitInstanceClaim(const char* title);
// The guard's name for a title: 1 and the socket's path in the user's
// runtime folder (on Windows, the mutex's name), or 0 and the abstract name
// of the given index (0 first; no leading 0 byte) where there is no runtime
// folder.
int KitInstanceName(const char* title, int index, char* name, size_t size);
// Requests that arrived since the last call; on Windows the given window
// (nullptr: none yet) takes the foreground that the asking copy allowed it.
int KitInstanceTakeRaiseRequests(SDL_Window* window);
void KitInstanceRelease();
// Requests of other copies to raise the window, answered since InitKit.
int KitRaiseRequestCount();

// ---- The message box (message_box_sdl.cpp; message_box_windows.cpp, the system's own, on Windows) ----
// Modal, as MessageBoxA answers; centred on and modal for `owner` where one
// is given (nullptr: none), and shown even before InitKit. Where no box can be
// shown, the text goes to standard error and the answer is No (OK).
int KitShowMessageBox(const char* text, const char* caption, unsigned type, SDL_Window* owner);

// ---- Presenting at 60 frames a second of real time (pacing.cpp) ----
// The kit measures how long presents really take: only a display that
// refreshes at 60 Hz with a working retrace wait paces the frames by itself;
// every other one is held to a 1/60 s schedule of the kit's own (and a
// renderer that cannot stop waiting for a slower display's retrace leaves the
// pace to it). The platform operations are the system's and SDL's in the
// program; tests simulate displays and timers with them.
struct KitPresentPlatform {
    uint64_t (*now)();                   // nanoseconds, monotonic
    int (*waitUntil)(uint64_t time);     // the system's timer: 0 at or after time, or -1 (KitFail)
    void (*waitByClock)(uint64_t time);  // needs only the clock: returns at or after time, whatever fails
    int (*show)();                       // shows the back buffer, may wait for the retrace; 0 or -1
    int (*setRetraceWait)(int waiting);  // vertical sync on or off; 0, or -1 when refused
};
enum class FramePacing {
    Measuring,  // presents run unpaced while their interval is measured
    Retrace,    // the display's retrace wait paces the frames (60 Hz, or a refused change)
    Schedule,   // the kit holds each frame to its 1/60 s schedule
};
// Starts the pacing of a new window. retraceWait: the renderer waits for the
// retrace; without it there is nothing to measure and the schedule starts.
void KitPacingStart(const KitPresentPlatform* platform, int retraceWait);
int KitPacedPresent();  // one frame: waits as decided, shows, measures; show's result
FramePacing KitPacingMode();
int KitPacingRetraceWait();  // 1 while presents wait for the retrace
