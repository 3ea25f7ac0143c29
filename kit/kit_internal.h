// Links between the kit's own files; never included by the game or the archive layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/last_error.h"  // KitFail

// The program's identity (identity.cpp): "" where none was given, and the
// instance name "kit".
const char* KitProgramName();
const char* KitProgramCalled();  // the name, or "the program" in a sentence
const char* KitAppId();
const char* KitInstancePrefix();

// Failures recorded on this thread so far: a call that passes on another
// module's failure gives a reason of its own only where that module gave
// none, with KitFailUnlessExplained (also -1).
unsigned KitFailureCount();
int KitFailUnlessExplained(unsigned failuresBefore, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A line for whoever runs the program, printf-formatted, without its line
// end (log.cpp): on standard error even where SetLogOutput(0) keeps the log
// quiet, and in the log as every other line. A notice is what the player
// should know of (the game goes on without sound, say), not a failure's
// reason, which KitFail keeps.
void KitNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The heap, made ready for start-up's large blocks (memory.cpp); first of
// all in InitKit. Only advice to the allocator: nothing fails.
void KitMemoryStart();

// Sound (sound.cpp), started and ended by InitKit / EndKit.
// Without a usable sound device a silent one stands in (one line on standard
// error). -1 only when sound is switched off, or the backend opens no device.
int KitSoundStart();
void KitSoundEnd();  // stops and frees every sound, closes the device

// Game controllers (input.cpp), started and ended by InitKit / EndKit.
void KitPadsStart();  // without a game-controller subsystem the keyboard still works
void KitPadsEnd();    // closes every pad

// Images and text (draw.cpp, text.cpp), released by EndKit.
void KitImagesEnd();
void KitTextEnd();

// The one font every text is drawn with, compiled into the program, opened
// at a pixel size (text.cpp). SDL_ttf must be started; the caller closes the
// font. nullptr on failure.
struct _TTF_Font;
_TTF_Font* KitOpenFont(int pixelSize);

// Files (file.cpp): closes what is still open at EndKit.
void KitFilesEnd();

// The registered file layer's duties (file.cpp); without a layer, nothing.
int KitFileLayerStart();  // 0, or -1 to fail InitKit
void KitFileLayerEnd();

// The one whole-file reader, for files of at most `limit` bytes: through the
// registered layer's loadWhole when it serves the file (an archived entry
// comes whole, measured before it is expanded), else through the table in
// force: open (path, 0, 1, 0), seek to the end, tell, seek to the start, one
// read, close. A larger file is refused before anything is read or
// allocated. The block comes from KitAlloc. Logs nothing: the caller says
// what failed, in its own words.
enum class KitWholeFile : uint8_t;  // kit.h
KitWholeFile KitReadWholeFile(const char* path, size_t limit, uint8_t** data, size_t* size);
// The same for a file that must hold something (an empty one fails too):
// 0, or -1 with a log line naming the path and its reason in KitLastError.
int KitLoadWholeFile(const char* path, size_t limit, uint8_t** data, size_t* size);

// The single-instance guard (single_instance_posix.cpp,
// single_instance_windows.cpp): one running copy per user, display (or
// Windows session) and window title. Claim: 0, or -1 when a copy of the same
// user's holds the title there (that copy is asked to raise its window).
int KitInstanceClaim(const char* title);
// The guard's name for a title: 1 and the socket's path in the user's
// runtime folder (on Windows, the mutex's name), or 0 and the abstract name
// of the given index (0 first; no leading 0 byte) where there is no runtime
// folder.
int KitInstanceName(const char* title, int index, char* name, size_t size);
int KitInstanceTakeRaiseRequests();  // requests that arrived since the last call
void KitInstanceRelease();
// Requests of other copies to raise the window, answered since InitKit.
int KitRaiseRequestCount();

// SDL underneath both backends (backend_sdl.cpp).
// Starts SDL's video and events with a display that shows windows (any
// driver when anyDriver), trying a few times; 0 or -1.
int KitStartVideo(int anyDriver);
// Waits up to the given milliseconds for an event, as SDL_WaitEventTimeout
// does but safely on X11 (backend_sdl.cpp says why); 1 with an event, else 0.
union SDL_Event;
int KitWaitEvent(SDL_Event* event, int milliseconds);
struct SDL_Window;

// A window closed from outside (window_loss_x11.cpp; window_loss_none.cpp on
// systems without X11). Watch: before SDL starts video (nullptr) and once
// the game's window has its renderer; only X11 windows are watched.
// Lost: 1 once another client destroyed the window. A connection to the
// display cut by another client ends the program with status 0 and one line.
void KitWatchWindowLoss(SDL_Window* window);
int KitWindowLost();

// Creates a renderer for the window: the software one, else OpenGL, OpenGL
// ES, any (renderer_choice.cpp). A fallback is reported in one notice that
// begins with `what`. SDL_CreateRenderer's flags; nullptr when
// no renderer at all can be had.
struct SDL_Window;
struct SDL_Renderer;
SDL_Renderer* KitCreateRenderer(SDL_Window* window, uint32_t flags, const char* what);
struct SDL_Window;
struct SDL_Renderer;
void KitSetProgramIcon(SDL_Window* window, int iconId);              // the embedded icon for id 101
void KitCloseSdlWindow(SDL_Window* window, SDL_Renderer* renderer);  // either may be nullptr; then SDL_Quit
// Hands a window's close and (withFocus) focus events on; others are dropped.
enum class KitWindowEvent;
using KitWindowEventHandler = void (*)(KitWindowEvent event);
void KitHandOnWindowEvent(const SDL_Event& event, int withFocus, KitWindowEventHandler handle);
int KitOpenMixer();  // SDL's audio and SDL_mixer on the driver in force, 16-bit stereo; 0 or -1
void KitCloseMixer();
// The SDL backend's modal box (message_box_sdl.cpp; message_box_windows.cpp, the
// system's own, on Windows), as MessageBoxA answers; it
// shows even before InitKit. Where no box can be shown, the text goes to
// standard error and the answer is No (OK).
int KitShowMessageBox(const char* text, const char* caption, unsigned type);

// The video state, owned by window.cpp (set up by InitKit, cleared by
// EndKit) and shared with the drawing, text, image-loading, message-box and
// backend files. Nulls while the kit is not running.
struct SDL_Texture;
struct KitVideoState {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* backBuffer;  // the 640x480 render target every draw goes to
    uint8_t brightness[3];    // SetDrawBrightness: red, green, blue multipliers
};
KitVideoState& KitVideo();

// On X11 (window_icons_x11.cpp, in builds with X11): adds the window icon's
// larger sizes to the one SDL set.
void KitAddLargerWindowIcons(SDL_Window* window);

// Decodes a PNG held in memory (the embedded window icon) to RGBA rows
// (image_load.cpp). The pixels come from malloc; nullptr on failure.
uint8_t* KitDecodePngMemory(const uint8_t* data, size_t size, int* width, int* height);

// The image table (draw.cpp), filled by the image loads (image_load.cpp).
// Drawn with transparency, an image is copied as a few pieces found when it
// is loaded: its wholly transparent parts are left out and its wholly opaque
// parts are copied without blending, which gives the same pixels for less
// work (blending reads the target; a frame picture with a clear middle is
// mostly either).
enum class PieceKind : uint8_t { Opaque,
                                 Blended };
struct ImagePiece {
    int x, y, width, height;  // within the image's rectangle
    PieceKind kind;
};
void KitImageTableOwn(SDL_Texture* texture);  // destroyed by KitImagesEnd
// A handle for a rectangle of an owned texture, drawn as the given pieces
// when transparent. turnTexture: the rectangle alone for the software
// renderer's turned and mirrored copies, or nullptr; turnPixels: the same
// as ARGB values, which the kit turns itself (turn.cpp).
int KitImageTableAdd(SDL_Texture* texture, int x, int y, int width, int height, const ImagePiece* pieces,
                     int pieceCount, SDL_Texture* turnTexture, const uint32_t* turnPixels);

// Presenting at 60 frames a second of real time (pacing.cpp). The kit measures
// how long presents really take: only a display that refreshes at 60 Hz with
// a working retrace wait paces the frames by itself; every other one is held
// to a 1/60 s schedule of the kit's own (and a renderer that cannot stop
// waiting for a slower display's retrace leaves the pace to it). The platform
// operations are the system's and SDL's in the program; tests simulate
// displays and timers with them.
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

// The monotonic clock and waits for a moment of it, in each system's own
// file (wait_posix.cpp, wait_windows.cpp). KitWaitUntil sleeps on the
// system's precise timer; KitWaitByClock, which the pacing falls back on
// once that timer fails, sleeps short of the moment and spins the rest.
uint64_t KitClockNow();  // nanoseconds
int KitWaitUntil(uint64_t time);
void KitWaitByClock(uint64_t time);
