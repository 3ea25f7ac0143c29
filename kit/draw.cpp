// Images: PNG decoding through the stream function table, the image table,
// drawing into the back buffer, and reading or saving the back buffer.
#include <SDL.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/turn.h"

uint8_t kitBrightness[3] = {255, 255, 255};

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
// More pieces than this cost more in copies than blending saves: the image
// is then one blended piece, trimmed to what is not transparent.
constexpr int MaxPiecesPerImage = 8;

// One handle names a rectangle of a texture; the cells of LoadImageCells
// share their sheet's texture.
struct ImageRecord {
    SDL_Texture* texture;
    int x, y, width, height;
    int firstPiece, pieceCount;  // in images.pieces
    // The cell alone, for the software renderer's turned and mirrored
    // copies (null for whole images and other renderers): given its sheet,
    // that renderer first copies the cell out into a new surface of this
    // very layout on every draw, then turns that.
    SDL_Texture* turnTexture;
    // The same pixels (ARGB) in images.turnPixels, where the kit turns them
    // itself; -1 without a turn texture.
    int64_t turnPixels;
};

// Handles start well above 0 so that a zero-initialised handle is not valid.
constexpr ImageHandle FirstImageHandle = 0x10000;
// Larger images are refused before any pixel memory is taken.
constexpr png_uint_32 MaxImageSide = 8192;
// Larger image files are refused before they are read: more than the
// largest image takes unpacked, with room for the format's own overhead.
constexpr int64_t MaxImageFileBytes = int64_t(MaxImageSide) * MaxImageSide * 4 + (int64_t(1) << 20);

static struct {
    std::vector<ImageRecord> records;
    std::vector<ImagePiece> pieces;
    std::vector<SDL_Texture*> textures;
    std::vector<uint32_t> turnPixels;
    KitTurnedPixels turned;          // the last turned copy
    std::vector<uint32_t> underTurned;  // the target beneath it
} images;

// ---- PNG decoding ----

// Where libpng's bytes come from: the whole file, in memory.
struct PngSource {
    const uint8_t* memory;
    size_t memorySize;
    size_t memoryPosition;
};

// A line for the log about a load that failed. Decoding may run on a helper
// thread, so it notes its line and the loading thread writes it in order.
constexpr size_t LogNoteSize = 320;

static void ReadPngBytes(png_structp png, png_bytep out, size_t count)
{
    PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->memorySize - source->memoryPosition) png_error(png, "unexpected end of data");
    memcpy(out, source->memory + source->memoryPosition, count);
    source->memoryPosition += count;
}

static void PngError(png_structp png, png_const_charp message)
{
    snprintf(static_cast<char*>(png_get_error_ptr(png)), LogNoteSize, "PNG decoding failed: %s\n", message);
    png_longjmp(png, 1);
}

static void PngWarning(png_structp, png_const_charp) {}

// Decodes to 8-bit RGBA rows. An image that carries no transparency of its
// own (no alpha channel, no tRNS chunk) gets black as its transparent colour.
// Given `bgra`, such an image comes out as B, G, R, A rows instead, the order
// the back buffer keeps, and *bgra tells which order the rows are in. On
// failure, `note` (LogNoteSize bytes) holds the log line.
static uint8_t* DecodePng(PngSource* source, int* width, int* height, bool* bgra, char* note)
{
    snprintf(note, LogNoteSize, "PNG decoding failed: out of memory\n");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, note, PngError, PngWarning);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    // Written after setjmp, so volatile: the error path must see their values.
    uint8_t* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        free(pixels);
        free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    png_set_read_fn(png, source, ReadPngBytes);
    png_set_user_limits(png, MaxImageSide, MaxImageSide);
    png_read_info(png, info);

    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    int colorType = png_get_color_type(png, info);
    int bitDepth = png_get_bit_depth(png, info);
    bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || hasTrns;

    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (hasTrns) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_strip_16(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    if (!hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (!hasAlpha && bgra) png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "unexpected row layout");

    pixels = static_cast<uint8_t*>(malloc(size_t(w) * h * 4));
    rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * h));
    if (!pixels || !rows) png_error(png, "out of memory");
    for (png_uint_32 row = 0; row < h; ++row) rows[row] = pixels + size_t(row) * w * 4;
    png_read_image(png, rows);
    png_read_end(png, nullptr);

    if (!hasAlpha) {
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            uint8_t* p = pixels + i * 4;
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) p[3] = 0;
        }
    }
    uint8_t* result = pixels;
    free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    *width = int(w);
    *height = int(h);
    if (bgra) *bgra = !hasAlpha;
    note[0] = '\0';
    return result;
}

uint8_t* KitDecodePngMemory(const uint8_t* data, size_t size, int* width, int* height)
{
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
    PngSource source = {data, size, 0};
    char note[LogNoteSize];
    uint8_t* pixels = DecodePng(&source, width, height, nullptr, note);
    if (!pixels) KitLogWrite(note);
    return pixels;
}

// Reads the file whole through the stream table, from where it opens to its
// end, in one read (each read of an archived file waits for the file-access
// thread; libpng would ask for a few kilobytes at a time). The bytes come
// from malloc; nullptr (and the log line in `note`) when there is no PNG file.
static uint8_t* ReadPngFile(const char* path, size_t* size, char* note)
{
    KitStream stream;
    if (KitStreamOpen(path, &stream) != 0) {
        snprintf(note, LogNoteSize, "cannot open image %.256s\n", path);
        return nullptr;
    }
    int64_t start = KitStreamTell(&stream);
    int64_t end = start >= 0 && KitStreamSeek(&stream, 0, 2) == 0 ? KitStreamTell(&stream) : -1;
    int64_t length = end - start;
    uint8_t* bytes = nullptr;
    if (start >= 0 && length >= 8 && length <= MaxImageFileBytes && KitStreamSeek(&stream, start, 0) == 0) {
        bytes = static_cast<uint8_t*>(malloc(size_t(length)));
        if (bytes && KitStreamRead(bytes, size_t(length), 1, &stream) != 1) {
            free(bytes);
            bytes = nullptr;
        }
    }
    KitStreamClose(&stream);
    if (!bytes || png_sig_cmp(bytes, 0, 8) != 0) {
        free(bytes);
        snprintf(note, LogNoteSize, "not a PNG image: %.256s\n", path);
        return nullptr;
    }
    *size = size_t(length);
    return bytes;
}

enum class AlphaClass : uint8_t { Clear,
                                  Opaque,
                                  Partial };

static AlphaClass ClassOf(uint8_t alpha)
{
    return alpha == 0 ? AlphaClass::Clear : alpha == 255 ? AlphaClass::Opaque
                                                         : AlphaClass::Partial;
}

// An image whose every pixel is either clear or opaque is held as the back
// buffer holds its pixels (B, G, R, A bytes), so that the software renderer
// copies it without converting; its RGBA pixels are reordered for that
// (pixels already in that order, `bgra`, have no partial alpha). An image
// with partly transparent pixels stays RGBA: the software renderer blends
// each source layout with arithmetic of its own, and the pictures must keep
// the rounding they have always had. True when the image stays RGBA.
static bool OrderForTexture(uint8_t* pixels, int width, int height, bool bgra)
{
    if (bgra) return false;
    size_t count = size_t(width) * height;
    bool partial = false;
    for (size_t i = 0; i < count && !partial; ++i) partial = ClassOf(pixels[i * 4 + 3]) == AlphaClass::Partial;
    if (!partial)
        for (size_t i = 0; i < count; ++i) std::swap(pixels[i * 4], pixels[i * 4 + 2]);
    return partial;
}

static SDL_Texture* MakeTexture(const uint8_t* pixels, int width, int height, bool rgba)
{
    SDL_Texture* texture = SDL_CreateTexture(kitRenderer, rgba ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_BGRA32,
                                             SDL_TEXTUREACCESS_STATIC, width, height);
    if (!texture) return nullptr;
    if (SDL_UpdateTexture(texture, nullptr, pixels, width * 4) != 0) {
        SDL_DestroyTexture(texture);
        return nullptr;
    }
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    return texture;
}

// ---- Pieces ----

struct AlphaRun {
    int left, right;  // columns, right exclusive
    AlphaClass kind;
    bool operator==(const AlphaRun&) const = default;
};

// The end of the run of pixels of one alpha class that starts at x.
static int RunEnd(const uint8_t* line, int x, int width, AlphaClass kind)
{
    int end = x + 1;
    switch (kind) {
    case AlphaClass::Clear:
        while (end < width && line[end * 4 + 3] == 0) ++end;
        break;
    case AlphaClass::Opaque:
        while (end < width && line[end * 4 + 3] == 255) ++end;
        break;
    case AlphaClass::Partial:
        while (end < width && line[end * 4 + 3] != 0 && line[end * 4 + 3] != 255) ++end;
        break;
    }
    return end;
}

// Splits a rectangle of decoded pixels (four bytes each, alpha last) into
// pieces: rows whose runs of clear, opaque and partial pixels start and end
// at the same columns form a band, and every run of a band that is not clear
// is one piece. Past MaxPiecesPerImage pieces only the box around what is not
// clear is still wanted, and each row is then only searched from both ends.
// Appends to `pieces` and returns how many it added.
static int FindPieces(const uint8_t* pixels, int stride, int left, int top, int width, int height,
                      std::vector<ImagePiece>* pieces)
{
    std::vector<ImagePiece> found;
    std::vector<AlphaRun> band, row;
    int bandTop = 0;
    auto closeBand = [&](int bandBottom) {
        for (const AlphaRun& run : band)
            if (run.kind != AlphaClass::Clear)
                found.push_back({run.left, bandTop, run.right - run.left, bandBottom - bandTop,
                                 run.kind == AlphaClass::Opaque ? PieceKind::Opaque : PieceKind::Blended});
    };
    int boxLeft = width, boxTop = height, boxRight = 0, boxBottom = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* line = pixels + size_t(top + y) * stride + size_t(left) * 4;
        if (int(found.size()) > MaxPiecesPerImage) {
            int first = 0, last = width;
            while (first < width && line[first * 4 + 3] == 0) ++first;
            if (first == width) continue;
            while (line[(last - 1) * 4 + 3] == 0) --last;
            boxLeft = std::min(boxLeft, first);
            boxRight = std::max(boxRight, last);
            boxTop = std::min(boxTop, y);
            boxBottom = y + 1;
            continue;
        }
        row.clear();
        for (int x = 0; x < width;) {
            AlphaClass kind = ClassOf(line[x * 4 + 3]);
            int end = RunEnd(line, x, width, kind);
            row.push_back({x, end, kind});
            if (kind != AlphaClass::Clear) {
                boxLeft = std::min(boxLeft, x);
                boxRight = std::max(boxRight, end);
                boxTop = std::min(boxTop, y);
                boxBottom = y + 1;
            }
            x = end;
        }
        if (row != band) {
            closeBand(y);
            band.swap(row);
            bandTop = y;
        }
    }
    if (int(found.size()) <= MaxPiecesPerImage) closeBand(height);
    if (int(found.size()) > MaxPiecesPerImage) {
        bool allOpaque = true;
        for (int y = boxTop; y < boxBottom && allOpaque; ++y)
            for (int x = boxLeft; x < boxRight && allOpaque; ++x)
                allOpaque = pixels[size_t(top + y) * stride + size_t(left + x) * 4 + 3] == 255;
        found = {{boxLeft, boxTop, boxRight - boxLeft, boxBottom - boxTop,
                  allOpaque ? PieceKind::Opaque : PieceKind::Blended}};
    }
    pieces->insert(pieces->end(), found.begin(), found.end());
    return int(found.size());
}

// ---- Loading ----

// One image of a LoadImages call on its way: read on the loading thread,
// decoded, ordered and cut into pieces on any thread, made a texture and
// given its handles on the loading thread.
struct ImageJob {
    ImageLoad* load;
    bool wanted;     // the call's arguments allow a load
    uint8_t* bytes;  // the file, until decoded
    size_t size;
    uint8_t* pixels;  // decoded; nullptr when the load failed
    int width, height;
    bool rgba;                       // the texture keeps RGBA order
    std::vector<ImagePiece> pieces;  // of every image it gives, in order
    std::vector<int> pieceCounts;    // per image it gives
    char notes[2][LogNoteSize];      // log lines of the failure, in order
};

static bool CellsFit(const ImageLoad& load, int width, int height)
{
    return int64_t(load.columns) * load.cellWidth <= width && int64_t(load.rows) * load.cellHeight <= height;
}

// Everything between the file's bytes and the texture; touches nothing
// shared, so any thread may run it.
static void DecodeJob(ImageJob* job)
{
    if (!job->bytes) return;
    PngSource source = {job->bytes, job->size, 0};
    bool bgra = false;
    job->pixels = DecodePng(&source, &job->width, &job->height, &bgra, job->notes[1]);
    free(job->bytes);
    job->bytes = nullptr;
    if (!job->pixels) return;
    const ImageLoad& load = *job->load;
    if (load.cellCount > 0 && !CellsFit(load, job->width, job->height)) return;
    job->rgba = OrderForTexture(job->pixels, job->width, job->height, bgra);
    int stride = job->width * 4;
    if (load.cellCount == 0) {
        job->pieceCounts.push_back(FindPieces(job->pixels, stride, 0, 0, job->width, job->height, &job->pieces));
        return;
    }
    for (int i = 0; i < load.cellCount; ++i)
        job->pieceCounts.push_back(FindPieces(job->pixels, stride, (i % load.columns) * load.cellWidth,
                                              (i / load.columns) * load.cellHeight, load.cellWidth,
                                              load.cellHeight, &job->pieces));
}

// The jobs of one call, handed out in order to the threads that decode them
// as soon as each file has been read.
struct DecodeQueue {
    std::vector<ImageJob>* jobs;
    std::mutex lock;
    std::condition_variable fileRead;
    int filesRead;
    int nextJob;
};

static void DecodeQueued(DecodeQueue* queue)
{
    std::unique_lock<std::mutex> guard(queue->lock);
    while (queue->nextJob < int(queue->jobs->size())) {
        int job = queue->nextJob;
        queue->fileRead.wait(guard, [&] { return queue->filesRead > job; });
        if (queue->nextJob != job) continue;  // taken by the other thread meanwhile
        queue->nextJob = job + 1;
        guard.unlock();
        DecodeJob(&(*queue->jobs)[size_t(job)]);
        guard.lock();
    }
}

static int DecodeThread(void* queue)
{
    DecodeQueued(static_cast<DecodeQueue*>(queue));
    return 0;
}

static bool RendererIsSoftware()
{
    SDL_RendererInfo info;
    return SDL_GetRendererInfo(kitRenderer, &info) == 0 && strcmp(info.name, "software") == 0;
}

// The cell's pixels as the software renderer's turning step holds them
// (ARGB8888: B, G, R, A bytes), so the turned pixels are the same; without
// one the cell is turned from its sheet.
static void AddTurnTexture(const ImageJob* job, ImageRecord* cell)
{
    std::vector<uint8_t> pixels(size_t(cell->width) * cell->height * 4);
    for (int y = 0; y < cell->height; ++y) {
        const uint8_t* from = job->pixels + (size_t(cell->y + y) * job->width + cell->x) * 4;
        uint8_t* to = pixels.data() + size_t(y) * cell->width * 4;
        memcpy(to, from, size_t(cell->width) * 4);
        if (job->rgba)
            for (int x = 0; x < cell->width; ++x) std::swap(to[x * 4], to[x * 4 + 2]);
    }
    SDL_Texture* texture = SDL_CreateTexture(kitRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                             cell->width, cell->height);
    if (!texture) return;
    if (SDL_UpdateTexture(texture, nullptr, pixels.data(), cell->width * 4) != 0) {
        SDL_DestroyTexture(texture);
        return;
    }
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    images.textures.push_back(texture);
    cell->turnTexture = texture;
    cell->turnPixels = int64_t(images.turnPixels.size());
    for (size_t i = 0; i < pixels.size(); i += 4)
        images.turnPixels.push_back(uint32_t(pixels[i]) | uint32_t(pixels[i + 1]) << 8 |
                                    uint32_t(pixels[i + 2]) << 16 | uint32_t(pixels[i + 3]) << 24);
}

static ImageHandle AddImage(SDL_Texture* texture, int x, int y, int width, int height, const ImagePiece* pieces,
                            int pieceCount)
{
    int firstPiece = int(images.pieces.size());
    images.pieces.insert(images.pieces.end(), pieces, pieces + pieceCount);
    images.records.push_back({texture, x, y, width, height, firstPiece, pieceCount, nullptr, -1});
    return FirstImageHandle + int(images.records.size()) - 1;
}

// The loading thread's last part: the texture and the handles, or the log
// lines of the failure. A refused image leaves nothing in the image table.
static int FinishJob(ImageJob* job)
{
    ImageLoad& load = *job->load;
    for (const char* note : job->notes)
        if (note[0] != '\0') KitLogWrite(note);
    if (!job->pixels) return -1;
    if (load.cellCount > 0 && !CellsFit(load, job->width, job->height)) {
        KitLogWrite("image cell grid is larger than the image\n");
        return -1;
    }
    SDL_Texture* texture = MakeTexture(job->pixels, job->width, job->height, job->rgba);
    if (!texture) return -1;
    images.textures.push_back(texture);
    const ImagePiece* pieces = job->pieces.data();
    if (load.cellCount == 0) {
        load.handles[0] = AddImage(texture, 0, 0, job->width, job->height, pieces, job->pieceCounts[0]);
        return 0;
    }
    for (int i = 0; i < load.cellCount; ++i) {
        load.handles[i] = AddImage(texture, (i % load.columns) * load.cellWidth, (i / load.columns) * load.cellHeight,
                                   load.cellWidth, load.cellHeight, pieces, job->pieceCounts[size_t(i)]);
        pieces += job->pieceCounts[size_t(i)];
        if (RendererIsSoftware()) AddTurnTexture(job, &images.records.back());
    }
    return 0;
}

static bool LoadWanted(const ImageLoad& load)
{
    if (!kitRenderer || !load.path || !load.handles) return false;
    if (load.cellCount == 0) return true;
    return load.cellCount > 0 && load.columns > 0 && load.rows > 0 && load.cellWidth > 0 && load.cellHeight > 0 &&
           int64_t(load.cellCount) <= int64_t(load.columns) * load.rows;
}

int LoadImages(ImageLoad* loads, int count)
{
    if (!loads || count < 0) return -1;
    std::vector<ImageJob> jobs(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        jobs[size_t(i)].load = &loads[i];
        jobs[size_t(i)].wanted = LoadWanted(loads[i]);
    }
    DecodeQueue queue;
    queue.jobs = &jobs;
    queue.filesRead = 0;
    queue.nextJob = 0;
    // One helper decodes while this thread reads the next files (they go
    // through the stream table, which stays on this thread), then both decode.
    SDL_Thread* helper = nullptr;
    if (count > 1 && SDL_GetCPUCount() > 1) helper = SDL_CreateThread(DecodeThread, "image decoder", &queue);
    for (ImageJob& job : jobs) {
        if (job.wanted) job.bytes = ReadPngFile(job.load->path, &job.size, job.notes[0]);
        {
            std::lock_guard<std::mutex> guard(queue.lock);
            ++queue.filesRead;
        }
        queue.fileRead.notify_all();
    }
    DecodeQueued(&queue);
    if (helper) SDL_WaitThread(helper, nullptr);

    int result = 0;
    for (ImageJob& job : jobs) {
        ImageLoad& load = *job.load;
        load.result = job.wanted ? FinishJob(&job) : -1;
        if (load.result != 0 && load.cellCount == 0 && load.handles) load.handles[0] = -1;
        if (load.result != 0) result = -1;
        free(job.pixels);
    }
    return result;
}

ImageHandle LoadImage(const char* path, int)
{
    ImageHandle image = -1;
    ImageLoad load = {path, 0, 0, 0, 0, 0, &image, 0};
    LoadImages(&load, 1);
    return image;
}

int LoadImageCells(const char* path, int cellCount, int columns, int rows, int cellWidth, int cellHeight,
                   ImageHandle* cells, int)
{
    // A cell count of 0 is no cell image.
    if (cellCount <= 0) return -1;
    ImageLoad load = {path, cellCount, columns, rows, cellWidth, cellHeight, cells, 0};
    LoadImages(&load, 1);
    return load.result;
}

static const ImageRecord* FindImage(ImageHandle image)
{
    if (image < FirstImageHandle || image - FirstImageHandle >= int(images.records.size())) return nullptr;
    return &images.records[image - FirstImageHandle];
}

int GetImageSize(ImageHandle image, int* width, int* height)
{
    const ImageRecord* record = FindImage(image);
    if (!record) return -1;
    if (width) *width = record->width;
    if (height) *height = record->height;
    return 0;
}

void KitImagesEnd()
{
    for (SDL_Texture* texture : images.textures) SDL_DestroyTexture(texture);
    images.textures.clear();
    images.records.clear();
    images.pieces.clear();
    images.turnPixels.clear();
    kitBrightness[0] = kitBrightness[1] = kitBrightness[2] = 255;
}

// ---- Drawing ----

static bool OffScreen(const SDL_FRect& r, float reach)
{
    float centreX = r.x + r.w / 2, centreY = r.y + r.h / 2;
    float halfWidth = std::max(r.w / 2, reach), halfHeight = std::max(r.h / 2, reach);
    return centreX + halfWidth <= 0 || centreX - halfWidth >= ScreenWidth || centreY + halfHeight <= 0 ||
           centreY - halfHeight >= ScreenHeight;
}

// Copies the image's pieces that overlap the source rectangle (relative to
// the image); the destination is on whole pixels and unscaled.
static int DrawPieces(const ImageRecord* record, SDL_Rect source, const SDL_FRect& destination)
{
    int result = 0;
    for (int i = 0; i < record->pieceCount; ++i) {
        const ImagePiece& piece = images.pieces[size_t(record->firstPiece + i)];
        int left = std::max(piece.x, source.x), right = std::min(piece.x + piece.width, source.x + source.w);
        int top = std::max(piece.y, source.y), bottom = std::min(piece.y + piece.height, source.y + source.h);
        if (right <= left || bottom <= top) continue;
        SDL_FRect part = {destination.x + float(left - source.x), destination.y + float(top - source.y),
                          float(right - left), float(bottom - top)};
        if (OffScreen(part, 0)) continue;
        SDL_Rect textureSource = {record->x + left, record->y + top, right - left, bottom - top};
        SDL_SetTextureBlendMode(record->texture,
                                piece.kind == PieceKind::Opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        if (SDL_RenderCopyF(kitRenderer, record->texture, &textureSource, &part) != 0) result = -1;
    }
    return result;
}

// A cell turned or mirrored by the kit itself (turn.cpp), by the software
// renderer's rules, and blended into the target read back beneath it.
static int DrawTurnedCell(const ImageRecord* record, const SDL_FRect& destination, double degrees, bool mirror)
{
    SDL_Texture* target = SDL_GetRenderTarget(kitRenderer);
    // That renderer truncates the rectangle to whole pixels and turns about
    // the middle of its unrounded size.
    KitTurnedCopy(&images.turnPixels[size_t(record->turnPixels)], record->width, record->height,
                  int(destination.x), int(destination.y), destination.w / 2.0f, destination.h / 2.0f, degrees,
                  mirror, &images.turned);
    const KitTurnedPixels& turned = images.turned;
    int left = std::max(turned.x, 0), top = std::max(turned.y, 0);
    int right = std::min(turned.x + turned.width, ScreenWidth);
    int bottom = std::min(turned.y + turned.height, ScreenHeight);
    if (right <= left || bottom <= top) return 0;
    SDL_Rect area = {left, top, right - left, bottom - top};
    images.underTurned.resize(size_t(area.w) * area.h);
    if (SDL_RenderReadPixels(kitRenderer, &area, SDL_PIXELFORMAT_ARGB8888, images.underTurned.data(), area.w * 4) != 0)
        return -1;
    KitBlendTurned(turned, left, top, area.w, area.h, images.underTurned.data());
    return SDL_UpdateTexture(target, &area, images.underTurned.data(), area.w * 4) == 0 ? 0 : -1;
}

// Copies part of an image (source relative to the image) to a rectangle of
// the back buffer; the renderer clips to the screen.
static int DrawPart(const ImageRecord* record, SDL_Rect source, const SDL_FRect& destination, double degrees,
                    int transparent, int mirror)
{
    if (!kitRenderer) return -1;
    // Skip what cannot reach the screen, turned or not (half the diagonal
    // bounds a turned rectangle about its centre).
    // A square root is exact everywhere, unlike the C library's hypot.
    float halfDiagonal = float(std::sqrt(double(destination.w) * destination.w + double(destination.h) * destination.h)) / 2;
    if (OffScreen(destination, degrees == 0 ? 0 : halfDiagonal)) return 0;
    SDL_SetTextureColorMod(record->texture, kitBrightness[0], kitBrightness[1], kitBrightness[2]);
    bool wholePixels = std::floor(destination.x) == destination.x && std::floor(destination.y) == destination.y &&
                       destination.w == float(source.w) && destination.h == float(source.h);
    if (transparent && degrees == 0 && !mirror && wholePixels) return DrawPieces(record, source, destination);
    SDL_Rect textureSource = {record->x + source.x, record->y + source.y, source.w, source.h};
    SDL_SetTextureBlendMode(record->texture, transparent ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    SDL_RendererFlip flip = mirror ? SDL_FLIP_HORIZONTAL : SDL_FLIP_NONE;
    if (degrees == 0 && !mirror)
        return SDL_RenderCopyF(kitRenderer, record->texture, &textureSource, &destination) == 0 ? 0 : -1;
    bool wholeCell = record->turnTexture && source.x == 0 && source.y == 0 && source.w == record->width &&
                     source.h == record->height;
    // Blended, at full brightness and unscaled, a cell is turned by the kit
    // itself (the other cases stay with the renderer).
    if (wholeCell && transparent && SDL_GetRenderTarget(kitRenderer) &&
        (kitBrightness[0] & kitBrightness[1] & kitBrightness[2]) == 255 && int(destination.w) == record->width &&
        int(destination.h) == record->height)
        return DrawTurnedCell(record, destination, degrees, mirror != 0);
    SDL_Texture* texture = record->texture;
    if (wholeCell) {
        texture = record->turnTexture;
        textureSource = {0, 0, source.w, source.h};
        SDL_SetTextureColorMod(texture, kitBrightness[0], kitBrightness[1], kitBrightness[2]);
        SDL_SetTextureBlendMode(texture, transparent ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    }
    return SDL_RenderCopyExF(kitRenderer, texture, &textureSource, &destination, degrees, nullptr, flip) == 0
               ? 0
               : -1;
}

int DrawImage(int x, int y, ImageHandle image, int transparent)
{
    const ImageRecord* record = FindImage(image);
    if (!record) return -1;
    SDL_FRect destination = {float(x), float(y), float(record->width), float(record->height)};
    return DrawPart(record, {0, 0, record->width, record->height}, destination, 0, transparent, 0);
}

// Float positions are rounded to the nearest pixel (halves upward), so an
// unscaled image always lands on whole pixels and keeps its sharp edges.
int DrawImageAt(float x, float y, ImageHandle image, int transparent)
{
    const ImageRecord* record = FindImage(image);
    if (!record) return -1;
    SDL_FRect destination = {std::floor(x + 0.5f), std::floor(y + 0.5f), float(record->width),
                             float(record->height)};
    return DrawPart(record, {0, 0, record->width, record->height}, destination, 0, transparent, 0);
}

int DrawImageRect(int destX, int destY, int srcX, int srcY, int width, int height, ImageHandle image,
                  int transparent, int mirror)
{
    const ImageRecord* record = FindImage(image);
    if (!record) return -1;
    // Keep the source inside the image; the destination shrinks with it, so
    // nothing outside the asked rectangle is touched.
    int64_t left = srcX > 0 ? srcX : 0;
    int64_t top = srcY > 0 ? srcY : 0;
    int64_t right = std::min<int64_t>(int64_t(srcX) + width, record->width);
    int64_t bottom = std::min<int64_t>(int64_t(srcY) + height, record->height);
    if (width <= 0 || height <= 0 || right <= left || bottom <= top) return 0;
    // Mirrored, the source's left columns land at the destination's right.
    int64_t destLeft = mirror ? destX + (int64_t(srcX) + width - right) : destX + (left - srcX);
    SDL_FRect destination = {float(destLeft), float(destY + (top - srcY)), float(right - left), float(bottom - top)};
    SDL_Rect source = {int(left), int(top), int(right - left), int(bottom - top)};
    return DrawPart(record, source, destination, 0, transparent, mirror);
}

int DrawImageRotated(float centreX, float centreY, double scale, double angle, ImageHandle image, int transparent,
                     int mirror)
{
    const ImageRecord* record = FindImage(image);
    if (!record) return -1;
    if (!(scale > 0)) return 0;
    float width = float(record->width * scale);
    float height = float(record->height * scale);
    SDL_FRect destination = {centreX - width / 2, centreY - height / 2, width, height};
    // SDL turns clockwise for positive degrees, as the game's angles do.
    double degrees = angle * (180.0 / M_PI);
    return DrawPart(record, {0, 0, record->width, record->height}, destination, degrees, transparent, mirror);
}

static uint8_t ClampColour(int value)
{
    return uint8_t(value < 0 ? 0 : value > 255 ? 255
                                               : value);
}

int SetDrawBrightness(int red, int green, int blue)
{
    kitBrightness[0] = ClampColour(red);
    kitBrightness[1] = ClampColour(green);
    kitBrightness[2] = ClampColour(blue);
    return 0;
}

// ---- Back buffer read-back ----

int KitReadBackBuffer(uint32_t* pixels)
{
    if (!kitRenderer || !kitBackBuffer || !pixels) return -1;
    SDL_SetRenderTarget(kitRenderer, kitBackBuffer);
    if (SDL_RenderReadPixels(kitRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels, ScreenWidth * 4) != 0)
        return -1;
    // The screen has no transparency; draws without blending may leave
    // their image's alpha in the target, which is not part of the picture.
    for (int i = 0; i < ScreenWidth * ScreenHeight; ++i) pixels[i] |= 0xFF000000u;
    return 0;
}

int KitSaveBackBuffer(const char* pngPath)
{
    if (!pngPath) return -1;
    std::vector<uint32_t> pixels(size_t(ScreenWidth) * ScreenHeight);
    if (KitReadBackBuffer(pixels.data()) != 0) return -1;
    std::vector<uint8_t> rgb(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb[i * 3] = uint8_t(pixels[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(pixels[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(pixels[i]);
    }
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = ScreenWidth;
    image.height = ScreenHeight;
    image.format = PNG_FORMAT_RGB;
    int written = png_image_write_to_file(&image, pngPath, 0, rgb.data(), ScreenWidth * 3, nullptr);
    png_image_free(&image);
    return written ? 0 : -1;
}
