// The kit's platform: every request the kit makes of the system for a
// window, presenting, window events, the audio device, game controllers,
// message boxes and the one-copy guard goes through one record of functions,
// chosen once before the kit starts (platform.cpp: KitSetHeadless, or
// KitSetBackend for tests) and kept until it ends.
//
// Two records stand in it: SDL's (backend_sdl.cpp), a window on the user's
// display with the renderer that suits it, paced presents and a real sound
// device; and the null one (backend_null.cpp) for headless runs, the
// benchmarks and the tests, which shows nothing, opens no device and never
// waits. Another platform (a native Windows or Wayland window, say) is one
// more record; nothing else in the kit changes.
//
// Two pieces of the SDL record are a system's own form rather than SDL's:
// the one-copy guard (KitInstanceClaim and its companions) and the message
// box (KitShowMessageBox), declared in kit_internal.h. Each lives in a file
// of its own (single_instance_posix.cpp, message_box_sdl.cpp; on Windows
// single_instance_windows.cpp, message_box_windows.cpp), and a system with a
// form of its own has the build compile its file in their place; the record
// stays as it is.
//
// What stays outside the record, the same whichever is chosen: drawing goes
// to the SDL_Renderer that openWindow returns, sounds are mixed by SDL_mixer
// on the device that openAudio opened, and keys and controllers are read from
// SDL's state. Both records are SDL underneath (the null one on SDL's dummy
// drivers), so a headless frame is drawn by the same software renderer as a
// window without a GPU driver.
//
// All calls come from the thread that runs InitKit; the window calls only
// between a successful openWindow and closeWindow.
#pragma once

struct SDL_Window;
struct SDL_Renderer;

struct KitWindowSettings {
    const char* title;
    int iconId;    // 101: the program's own icon; others: none
    int windowed;  // 0: full screen where the display allows, else windowed
};

// What the kit's message pump needs to know of the window's events.
enum class KitWindowEvent {
    Closed,       // its close button, or the system asked the program to end
    FocusGained,  // it has the keyboard
    FocusLost,    // it lost the keyboard
};
using KitWindowEventHandler = void (*)(KitWindowEvent event);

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
    // Shows the back buffer (the renderer's target texture) on the display,
    // pacing the frames to 60 a second; or, with nothing to show it on, only
    // carries out the drawing queued for the back buffer. 0 or -1.
    int (*present)();

    // ---- Window events ----
    void (*pumpEvents)(KitWindowEventHandler handle);  // every pending event, at once
    // Waits up to the given time for one event; called only while the window
    // is inactive, which it never is where nothing reports focus.
    void (*waitEvents)(int milliseconds, KitWindowEventHandler handle);

    // ---- The audio device, for SDL_mixer ----
    int (*openAudio)();  // 0, or -1 with no device to mix for
    void (*closeAudio)();

    // ---- Game controllers ----
    int (*padUsable)(int device);  // 1 when SDL's joystick device index counts as a pad

    // ---- Message boxes ----
    // A modal box: IDYES / IDNO for MB_YESNO, IDOK otherwise; 0 when none
    // could be shown. May come before the window exists.
    int (*messageBox)(const char* text, const char* caption, unsigned type);
};

// The record in force: SDL's unless headless was asked for.
const KitBackend& KitPlatform();
// Before InitKit (and before a message box that should go to it); -1 while
// the kit runs or for nullptr. KitSetHeadless chooses between the two below.
int KitSetBackend(const KitBackend* backend);
const KitBackend* KitSdlBackend();
const KitBackend* KitNullBackend();
// A page's canvas (backend_web.cpp), in the web build only.
const KitBackend* KitWebBackend();
