// The kit's platform: every request the kit makes of the system for a
// window, presenting, window events, the audio device, game controllers,
// message boxes and the one-copy guard goes through one record of functions,
// chosen once before the kit starts (platform.cpp: KitSetHeadless, or
// KitSetBackend for tests) and kept until it ends.
//
// Three records stand in it: SDL's (backend_sdl.cpp), a window on the user's
// display with the renderer that suits it, paced presents and a real sound
// device; the null one (backend_null.cpp) for headless runs, the benchmarks
// and the tests, which shows nothing, opens no device and never waits; and a
// page's canvas (backend_web.cpp) in the web build. Another platform (a
// native Windows or Wayland window, say) is one more record; nothing else in
// the kit changes.
//
// A backend is a leaf: the kit's modules (window, drawing, input, sound,
// text, ...) call it, and it calls none of them back. Events come back as
// data, and what a backend needs of the kit's state (the back buffer, the
// window a box belongs to) is handed in. Below both stands the base
// (base.h): errors, the log, memory, the clock. The pieces the records are
// made of are declared in backend_parts.h; some are a system's own form
// rather than SDL's (single_instance_windows.cpp, message_box_windows.cpp),
// and a system with a form of its own has the build compile its file in
// their place; the records stay as they are.
//
// What stays outside the record, the same whichever is chosen: drawing goes
// to the SDL_Renderer that openWindow returns, sounds are mixed by SDL_mixer
// on the device that openAudio opened, and keys and controllers are read from
// SDL's state. Every record is SDL underneath (the null one on SDL's dummy
// drivers), so a headless frame is drawn by the same software renderer as a
// window without a GPU driver.
//
// All calls come from the thread that runs InitKit; the window calls only
// between a successful openWindow and closeWindow.
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

struct KitWindowSettings {
    const char* title;
    int iconId;    // 101: the program's own icon; others: none
    int windowed;  // 0: full screen where the display allows, else windowed
};

// What the kit's message pump needs to know of the window's events.
enum class KitWindowEvent : uint8_t {
    Closed,       // its close button, or the system asked the program to end
    FocusGained,  // it has the keyboard
    FocusLost,    // it lost the keyboard
};
// Room for the events one pump hands back; a pump that fills it is called
// again at once for the rest.
constexpr int KitWindowEventRoom = 8;

struct KitBackend {
    const char* name;

    // ---- One running copy per window title ----
    // 0, or -1 when the title is taken (the copy that holds it is asked to
    // come to the front) or cannot be claimed. Released by the kit at its end.
    int (*claimInstance)(const char* title);

    // ---- The window ----
    // Makes the 640x480 window, or the full screen, and a renderer that
    // supports target textures; on failure releases what it made and gives -1.
    int (*openWindow)(const KitWindowSettings* settings, SDL_Window** window, SDL_Renderer** renderer);
    void (*closeWindow)();  // destroys the renderer and the window, and ends SDL's video
    void (*setWindowTitle)(const char* title);
    int (*setWindowed)(int windowed);  // 1 windowed, 0 full screen; 0 or -1
    // In front and shown; withKeyboard: given the keyboard too (at start-up,
    // where no window manager may do it), else left to the window manager.
    void (*raiseWindow)(int withKeyboard);
    // Shows the back buffer (the renderer's target texture, which stays the
    // target) on the display, pacing the frames to 60 a second; or, with
    // nothing to show it on, only carries out the drawing queued for it.
    // 0 or -1.
    int (*present)(SDL_Texture* backBuffer);

    // ---- Window events ----
    // Every pending event, at once: each goes into `events` while there is
    // room (at most `room` of them); the count written.
    int (*pumpEvents)(KitWindowEvent* events, int room);
    // Waits up to the given time for one event, written as the pump writes
    // them; called only while the window is inactive, which it never is where
    // nothing reports focus.
    int (*waitEvents)(int milliseconds, KitWindowEvent* events, int room);

    // ---- The audio device, for SDL_mixer ----
    int (*openAudio)();  // 0, or -1 with no device to mix for
    void (*closeAudio)();

    // ---- Game controllers ----
    int (*padUsable)(int device);  // 1 when SDL's joystick device index counts as a pad

    // ---- Message boxes ----
    // A modal box: IDYES / IDNO for MB_YESNO, IDOK otherwise; 0 when none
    // could be shown. May come before the window exists; `owner` is the
    // kit's window while there is one, else nullptr.
    int (*messageBox)(const char* text, const char* caption, unsigned type, SDL_Window* owner);
};

// Before InitKit (and before a message box that should go to it); -1 while
// the kit runs or for nullptr. KitSetHeadless chooses between the first two
// below.
int KitSetBackend(const KitBackend* backend);
const KitBackend* KitSdlBackend();
const KitBackend* KitNullBackend();
// A page's canvas (backend_web.cpp), in the web build only.
const KitBackend* KitWebBackend();
