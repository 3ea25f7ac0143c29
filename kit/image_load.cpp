// Image loading: files read whole through the stream function table, the
// pieces that transparent draws copy, and the queue that decodes a
// LoadImages call's files (png_decode.cpp) on the machine's cores. The images go
// into the table that draw.cpp draws from.
#include <SDL.h>
#include <png.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "kit/kit.h"
#include "kit/kit_internal.h"

// Larger image files are refused before they are read: more than the
// largest image takes unpacked, with room for the format's own overhead.
constexpr size_t MaxImageFileBytes = size_t(KitMaxImageSide) * KitMaxImageSide * 4 + (size_t(1) << 20);
// More pieces than this cost more in copies than blending saves: the image
// is then one blended piece, trimmed to what is not transparent.
constexpr int MaxPiecesPerImage = 8;

// Reads the file whole with the kit's whole-file reader, in one read (each
// read of an archived file waits for the file-access thread; libpng would ask
// for a few kilobytes at a time). The bytes come from KitAlloc; nullptr (and
// the log line in `note`) when there is no PNG file.
static uint8_t* ReadPngFile(const char* path, size_t* size, char* note)
{
    uint8_t* bytes = nullptr;
    size_t length = 0;
    KitWholeFile read = KitReadWholeFile(path, MaxImageFileBytes, &bytes, &length);
    if (read == KitWholeFile::CannotOpen) {
        snprintf(note, KitPngNoteSize, "cannot open image %.256s\n", path);
        return nullptr;
    }
    if (read != KitWholeFile::Loaded || length < 8 || png_sig_cmp(bytes, 0, 8) != 0) {
        if (read == KitWholeFile::Loaded) {
            KitFree(bytes);
        }
        snprintf(note, KitPngNoteSize, "not a PNG image: %.256s\n", path);
        return nullptr;
    }
    *size = length;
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
    if (bgra) {
        return false;
    }
    size_t count = size_t(width) * height;
    bool partial = false;
    for (size_t i = 0; i < count && !partial; ++i) {
        partial = ClassOf(pixels[i * 4 + 3]) == AlphaClass::Partial;
    }
    if (!partial) {
        for (size_t i = 0; i < count; ++i) {
            std::swap(pixels[i * 4], pixels[i * 4 + 2]);
        }
    }
    return partial;
}

static SDL_Texture* MakeTexture(const uint8_t* pixels, int width, int height, bool rgba)
{
    SDL_Texture* texture = SDL_CreateTexture(KitVideo().renderer,
                                             rgba ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_BGRA32,
                                             SDL_TEXTUREACCESS_STATIC, width, height);
    if (!texture) {
        return nullptr;
    }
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
        while (end < width && line[end * 4 + 3] == 0) {
            ++end;
        }
        break;
    case AlphaClass::Opaque:
        while (end < width && line[end * 4 + 3] == 255) {
            ++end;
        }
        break;
    case AlphaClass::Partial:
        while (end < width && line[end * 4 + 3] != 0 && line[end * 4 + 3] != 255) {
            ++end;
        }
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
        for (const AlphaRun& run : band) {
            if (run.kind != AlphaClass::Clear) {
                found.push_back({run.left, bandTop, run.right - run.left, bandBottom - bandTop,
                                 run.kind == AlphaClass::Opaque ? PieceKind::Opaque : PieceKind::Blended});
            }
        }
    };
    int boxLeft = width, boxTop = height, boxRight = 0, boxBottom = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* line = pixels + size_t(top + y) * stride + size_t(left) * 4;
        if (int(found.size()) > MaxPiecesPerImage) {
            int first = 0, last = width;
            while (first < width && line[first * 4 + 3] == 0) {
                ++first;
            }
            if (first == width) {
                continue;
            }
            while (line[(last - 1) * 4 + 3] == 0) {
                --last;
            }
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
    if (int(found.size()) <= MaxPiecesPerImage) {
        closeBand(height);
    }
    if (int(found.size()) > MaxPiecesPerImage) {
        bool allOpaque = true;
        for (int y = boxTop; y < boxBottom && allOpaque; ++y) {
            for (int x = boxLeft; x < boxRight && allOpaque; ++x) {
                allOpaque = pixels[size_t(top + y) * stride + size_t(left + x) * 4 + 3] == 255;
            }
        }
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
    char notes[2][KitPngNoteSize];   // log lines of the failure, in order
};

static bool CellsFit(const ImageLoad& load, int width, int height)
{
    return int64_t(load.columns) * load.cellWidth <= width && int64_t(load.rows) * load.cellHeight <= height;
}

// Everything between the file's bytes and the texture; touches nothing
// shared, so any thread may run it.
static void DecodeJob(ImageJob* job)
{
    if (!job->bytes) {
        return;
    }
    bool bgra = false;
    job->pixels = KitDecodePng(job->bytes, job->size, &job->width, &job->height, &bgra, job->notes[1]);
    KitFree(job->bytes);
    job->bytes = nullptr;
    if (!job->pixels) {
        return;
    }
    const ImageLoad& load = *job->load;
    if (load.cellCount > 0 && !CellsFit(load, job->width, job->height)) {
        return;
    }
    job->rgba = OrderForTexture(job->pixels, job->width, job->height, bgra);
    int stride = job->width * 4;
    if (load.cellCount == 0) {
        job->pieceCounts.push_back(FindPieces(job->pixels, stride, 0, 0, job->width, job->height, &job->pieces));
        return;
    }
    for (int i = 0; i < load.cellCount; ++i) {
        job->pieceCounts.push_back(FindPieces(job->pixels, stride, (i % load.columns) * load.cellWidth,
                                              (i / load.columns) * load.cellHeight, load.cellWidth,
                                              load.cellHeight, &job->pieces));
    }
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
        if (queue->nextJob != job) {
            continue;  // taken by the other thread meanwhile
        }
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
    return SDL_GetRendererInfo(KitVideo().renderer, &info) == 0 && strcmp(info.name, "software") == 0;
}

// The cell's pixels as the software renderer's turning step holds them
// (ARGB8888: B, G, R, A bytes), so the turned pixels are the same; without
// one (nullptr) the cell is turned from its sheet. The image table owns it.
static SDL_Texture* MakeTurnTexture(const ImageJob* job, int cellX, int cellY, int cellWidth, int cellHeight,
                                    std::vector<uint32_t>* argb)
{
    std::vector<uint8_t> pixels(size_t(cellWidth) * cellHeight * 4);
    for (int y = 0; y < cellHeight; ++y) {
        const uint8_t* from = job->pixels + (size_t(cellY + y) * job->width + cellX) * 4;
        uint8_t* to = pixels.data() + size_t(y) * cellWidth * 4;
        memcpy(to, from, size_t(cellWidth) * 4);
        if (job->rgba) {
            for (int x = 0; x < cellWidth; ++x) {
                std::swap(to[x * 4], to[x * 4 + 2]);
            }
        }
    }
    SDL_Texture* texture = SDL_CreateTexture(KitVideo().renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                             cellWidth, cellHeight);
    if (!texture) {
        return nullptr;
    }
    if (SDL_UpdateTexture(texture, nullptr, pixels.data(), cellWidth * 4) != 0) {
        SDL_DestroyTexture(texture);
        return nullptr;
    }
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    KitImageTableOwn(texture);
    argb->resize(size_t(cellWidth) * cellHeight);
    for (size_t i = 0; i < argb->size(); ++i) {
        (*argb)[i] = uint32_t(pixels[i * 4]) | uint32_t(pixels[i * 4 + 1]) << 8 | uint32_t(pixels[i * 4 + 2]) << 16 |
                     uint32_t(pixels[i * 4 + 3]) << 24;
    }
    return texture;
}

// The loading thread's last part: the texture and the handles, or the log
// lines of the failure. A refused image leaves nothing in the image table.
static int FinishJob(ImageJob* job)
{
    ImageLoad& load = *job->load;
    for (const char* note : job->notes) {
        if (note[0] != '\0') {
            KitLogWrite(note);
        }
    }
    // The log line without its line end; a decoding failure's line names no file.
    const char* readNote = job->notes[0];
    const char* decodeNote = job->notes[1];
    if (!job->pixels && readNote[0] != '\0') {
        return KitFail("%.*s", int(strcspn(readNote, "\n")), readNote);
    }
    if (!job->pixels) {
        return KitFail("%.*s in %s", int(strcspn(decodeNote, "\n")), decodeNote, load.path);
    }
    if (load.cellCount > 0 && !CellsFit(load, job->width, job->height)) {
        KitLogWrite("image cell grid is larger than the image\n");
        return KitFail("image cell grid is larger than the image %s", load.path);
    }
    SDL_Texture* texture = MakeTexture(job->pixels, job->width, job->height, job->rgba);
    if (!texture) {
        return KitFail("cannot make a texture of %s: %s", load.path, SDL_GetError());
    }
    KitImageTableOwn(texture);
    const ImagePiece* pieces = job->pieces.data();
    if (load.cellCount == 0) {
        load.handles[0] =
            KitImageTableAdd(texture, 0, 0, job->width, job->height, pieces, job->pieceCounts[0], nullptr, nullptr);
        return 0;
    }
    for (int i = 0; i < load.cellCount; ++i) {
        const int x = (i % load.columns) * load.cellWidth, y = (i / load.columns) * load.cellHeight;
        std::vector<uint32_t> turnPixels;
        SDL_Texture* turnTexture = RendererIsSoftware()
                                       ? MakeTurnTexture(job, x, y, load.cellWidth, load.cellHeight, &turnPixels)
                                       : nullptr;
        load.handles[i] = KitImageTableAdd(texture, x, y, load.cellWidth, load.cellHeight, pieces,
                                           job->pieceCounts[size_t(i)], turnTexture, turnPixels.data());
        pieces += job->pieceCounts[size_t(i)];
    }
    return 0;
}

static int RefusedLoad(const ImageLoad& load)
{
    if (!KitVideo().renderer) {
        return KitFail("cannot load images: the kit is not started");
    }
    if (!load.path || !load.handles) {
        return KitFail("an image load without a path or handles");
    }
    return KitFail("the cell grid of %s is not a grid of cells", load.path);
}

static bool LoadWanted(const ImageLoad& load)
{
    if (!KitVideo().renderer || !load.path || !load.handles) {
        return false;
    }
    if (load.cellCount == 0) {
        return true;
    }
    return load.cellCount > 0 && load.columns > 0 && load.rows > 0 && load.cellWidth > 0 && load.cellHeight > 0 &&
           int64_t(load.cellCount) <= int64_t(load.columns) * load.rows;
}

int LoadImages(ImageLoad* loads, int count)
{
    if (!loads || count < 0) {
        return KitFail("no images to load");
    }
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
    if (count > 1 && SDL_GetCPUCount() > 1) {
        helper = SDL_CreateThread(DecodeThread, "image decoder", &queue);
    }
    for (ImageJob& job : jobs) {
        if (job.wanted) {
            job.bytes = ReadPngFile(job.load->path, &job.size, job.notes[0]);
        }
        {
            std::lock_guard<std::mutex> guard(queue.lock);
            ++queue.filesRead;
        }
        queue.fileRead.notify_all();
    }
    DecodeQueued(&queue);
    if (helper) {
        SDL_WaitThread(helper, nullptr);
    }

    int result = 0;
    for (ImageJob& job : jobs) {
        ImageLoad& load = *job.load;
        load.result = job.wanted ? FinishJob(&job) : RefusedLoad(load);
        if (load.result != 0 && load.cellCount == 0 && load.handles) {
            load.handles[0] = -1;
        }
        if (load.result != 0) {
            result = -1;
        }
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
    if (cellCount <= 0) {
        return KitFail("a cell image of %d cells", cellCount);
    }
    ImageLoad load = {path, cellCount, columns, rows, cellWidth, cellHeight, cells, 0};
    LoadImages(&load, 1);
    return load.result;
}
