// Links between the kit's own backends; never included by the game or the archive layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// Settings recorded before InitKit.
extern int kitHeadless;      // no visible window (dummy video), software renderer, dummy audio, no pacing
extern int kitAudioEnabled;  // 0: start without a sound device

// Sound backend (sound.cpp), started and ended by InitKit / EndKit.
int KitSoundStart();  // 0; -1 when there is no sound device (the kit still starts)
void KitSoundEnd();   // stops and frees every sound, closes the device

// Game controllers (input.cpp), started and ended by InitKit / EndKit.
void KitPadsStart();  // without a game-controller subsystem the keyboard still works
void KitPadsEnd();    // closes every pad

// Images and text (draw.cpp, text.cpp), released by EndKit.
void KitImagesEnd();
void KitTextEnd();

// Files (file.cpp): closes what is still open at EndKit.
void KitFilesEnd();

// Reads a whole file through the stream function table, as the sound loader does:
// open (path, 0, 1, 0), seek to the end, tell, seek to the start, one read, close.
// The block comes from KitAlloc; 0 on success, -1 on failure.
int KitLoadWholeFile(const char* path, uint8_t** data, size_t* size);

// The mixer's thread reads sounds streamed from a file (storage mode 3) through
// the stream function table, whose operations have no locks of their own.
// Hold this around every sequence of table calls (the whole-file loader holds
// it); never start a sound operation while holding it.
extern std::recursive_mutex kitStreamLock;

// Video state shared by window.cpp, draw.cpp and text.cpp; set up by InitKit.
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
extern SDL_Window* kitWindow;
extern SDL_Renderer* kitRenderer;
extern SDL_Texture* kitBackBuffer;  // the 640x480 render target every draw goes to
extern uint8_t kitBrightness[3];    // SetDrawBrightness: red, green, blue multipliers

// Decodes a PNG held in memory (the embedded window icon) to RGBA rows.
// The pixels come from malloc; nullptr on failure.
uint8_t* KitDecodePngMemory(const uint8_t* data, size_t size, int* width, int* height);
