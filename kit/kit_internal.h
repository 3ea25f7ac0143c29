// Links between the kit's modules (window, drawing, text, input, sound,
// files), over the base they share (base.h). Never included by the game or
// the archive layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/base.h"

// The backend record in force (platform.cpp): SDL's unless another was chosen.
struct KitBackend;
const KitBackend& KitPlatform();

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

// The video state (video.cpp), set up by InitKit and cleared by EndKit
// (window.cpp), shared with the drawing, text, image-loading and input
// files. Nulls while the kit is not running.
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct KitVideoState {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* backBuffer;  // the 640x480 render target every draw goes to
    uint8_t brightness[3];    // SetDrawBrightness: red, green, blue multipliers
};
KitVideoState& KitVideo();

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
