// The kit's file access: read-only file handles, directory listing, the
// current directory, the stream function table with its plain set and the
// registered file layer, and the whole-file loader used for sounds.
//
// Paths arrive in Windows form: "\" separators and names whose letter case
// need not match the disk; the host's file (file_posix.cpp, file_windows.cpp)
// finds the file they name.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kit/host.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"

// ---- Paths ----

// ---- File handles ----

// Handles are slot + 1, so 0 never names a file. The table is guarded because
// a sound streamed from a file reads on the mixer's thread.
constexpr int MaxKitFiles = 2048;
// Each slot holds an open stream or null; handle n names slot n - 1, so handle 1 is slot 0 and
// handle 2048 is slot 2047.
static FILE* kitFiles[MaxKitFiles];
// Held only while a slot is looked up or changed; the stream itself is read, sought or closed
// after the lock is released.
static std::mutex kitFilesLock;

// Handles below 1 or above MaxKitFiles never touch the table and fail just as an empty slot does,
// with the failure reported here so callers only return.
static FILE* FileOfHandle(int file)
{
    FILE* stream = nullptr;
    if (file >= 1 && file <= MaxKitFiles) {
        std::lock_guard<std::mutex> guard(kitFilesLock);
        stream = kitFiles[file - 1];
    }
    if (stream == nullptr) {
        KitFail("no open file has the handle %d", file);
    }
    return stream;
}

// The Windows-form path is first resolved by the host, then opened as a regular file. A failed
// open returns 0, the handle that never names a file.
int KitFileOpen(const char* path)
{
    if (path == nullptr) {
        KitFail("no path to open");
        return 0;
    }
    std::string host;
    if (!KitHostResolvePath(path, &host)) {
        KitFail("no file %s", path);
        return 0;
    }
    FILE* stream = KitHostOpenRegular(host);
    if (stream == nullptr) {
        return 0;
    }
    // The lock is taken only after the host has searched for and opened the file. The scan takes
    // the lowest empty slot, so a closed handle's number is the next one given out.
    std::lock_guard<std::mutex> guard(kitFilesLock);
    for (int slot = 0; slot < MaxKitFiles; ++slot) {
        if (kitFiles[slot] == nullptr) {
            kitFiles[slot] = stream;
            return slot + 1;
        }
    }
    // With all slots full, the stream just opened has no handle to reach it by, so it is closed
    // here.
    std::fclose(stream);
    KitFail("cannot open %s: all %d file handles are open", path, MaxKitFiles);
    return 0;
}

// The slot is emptied before the lock is released, so from then on FileOfHandle fails for this
// handle. fclose's own result is not reported.
int KitFileClose(int file)
{
    FILE* stream = nullptr;
    {
        std::lock_guard<std::mutex> guard(kitFilesLock);
        if (file < 1 || file > MaxKitFiles || kitFiles[file - 1] == nullptr) {
            return KitFail("no open file has the handle %d", file);
        }
        stream = kitFiles[file - 1];
        kitFiles[file - 1] = nullptr;
    }
    std::fclose(stream);
    return 0;
}

int64_t KitFileTell(int file)
{
    FILE* stream = FileOfHandle(file);
    if (stream == nullptr) {
        return -1;
    }
    const int64_t position = KitHostTell(stream);
    // A negative host position becomes the kit's failure report, with errno's text.
    return position >= 0 ? position : KitFail("cannot tell the position in file %d: %s", file, std::strerror(errno));
}

int64_t KitFileSize(int file)
{
    FILE* stream = FileOfHandle(file);
    if (stream == nullptr) {
        return -1;
    }
    const int64_t size = KitHostSize(stream);
    return size >= 0 ? size : KitFail("cannot measure file %d: %s", file, std::strerror(errno));
}

int KitFileSeek(int file, int64_t offset, int origin)
{
    FILE* stream = FileOfHandle(file);
    if (stream == nullptr) {
        return -1;
    }
    // The kit's origins 0, 1 and 2 become SEEK_SET, SEEK_CUR and SEEK_END; any other, such as 3,
    // fails before the stream is touched.
    int whence = 0;
    switch (origin) {
    case 0:
        whence = SEEK_SET;
        break;
    case 1:
        whence = SEEK_CUR;
        break;
    case 2:
        whence = SEEK_END;
        break;
    default:
        return KitFail("no seek origin %d (0 start, 1 current, 2 end)", origin);
    }
    if (KitHostSeek(stream, offset, whence) != 0) {
        return KitFail("cannot seek in file %d: %s", file, std::strerror(errno));
    }
    return 0;
}

// Counts whole elements, not bytes: asking for 10 elements of 4 bytes with 6 bytes left gives 1. A
// short read is not a failure here. A null buffer or a zero size gives 0, but only after the
// handle has been checked, so a bad handle still gives -1.
int64_t KitFileRead(void* buffer, size_t elementSize, size_t elementCount, int file)
{
    FILE* stream = FileOfHandle(file);
    if (stream == nullptr) {
        return -1;
    }
    if (buffer == nullptr || elementSize == 0 || elementCount == 0) {
        return 0;
    }
    return static_cast<int64_t>(std::fread(buffer, elementSize, elementCount, stream));
}

// -1 means end of file as well as a bad handle; 0 means more may be read.
int KitFileEof(int file)
{
    FILE* stream = FileOfHandle(file);
    if (stream == nullptr) {
        return -1;
    }
    return std::feof(stream) ? -1 : 0;
}

int KitFileIsIdle(int file)
{
    // Every read has finished by the time KitFileRead returns.
    return FileOfHandle(file) != nullptr ? 1 : -1;
}

// ---- Directory listing ----

struct FindSlot {
    // Marks the slot as taken; a zeroed slot is free.
    bool used;
    std::vector<KitFindData> matches;  // sorted by name
    // Index of the next match to hand out; once it reaches the count, every later call fails.
    size_t next;
};
// At most 64 listings are open at once; as with files, handles are slot + 1.
constexpr int MaxKitFinds = 64;
static FindSlot findSlots[MaxKitFinds];

// The handle must already be checked as in range and in use. A null out still advances past the
// match.
static int TakeNextMatch(int find, KitFindData* out)
{
    FindSlot& slot = findSlots[find - 1];
    if (slot.next >= slot.matches.size()) {
        return KitFail("no more names match");
    }
    if (out != nullptr) {
        *out = slot.matches[slot.next];
    }
    ++slot.next;
    return 0;
}

int KitFindFirst(const char* pattern, KitFindData* out)
{
    if (pattern == nullptr) {
        return KitFail("no pattern to list");
    }
    // Backslashes become slashes, then the pattern is split at the last one: "Data\\*.png" gives
    // the folder "Data/" and the name pattern "*.png", and "*.png" alone gives the folder ".". A
    // pattern ending in a separator leaves an empty name pattern, which is refused.
    std::string host(pattern);
    std::replace(host.begin(), host.end(), '\\', '/');
    size_t cut = host.rfind('/');
    std::string directory = cut == std::string::npos ? "." : host.substr(0, cut + 1);
    std::string namePattern = cut == std::string::npos ? host : host.substr(cut + 1);
    std::string resolved;
    if (namePattern.empty()) {
        return KitFail("the pattern %s names no file", pattern);
    }
    if (!KitHostResolvePath(directory.c_str(), &resolved)) {
        return KitFail("no folder %s", directory.c_str());
    }
    // A free slot is found before the host lists anything, so a full table fails without a
    // listing.
    int find = 0;
    while (find < MaxKitFinds && findSlots[find].used) {
        ++find;
    }
    if (find == MaxKitFinds) {
        return KitFail("cannot list %s: all %d listings are open", pattern, MaxKitFinds);
    }

    std::vector<KitFindData> matches;
    if (!KitHostListFolder(resolved, namePattern.c_str(), &matches)) {
        return -1;
    }
    // An empty listing is a failure and takes no slot.
    if (matches.empty()) {
        return KitFail("no name matches %s", pattern);
    }
    // strcmp orders by bytes, so "B.png" comes before "a.png", whatever order the host listed them
    // in.
    std::sort(matches.begin(), matches.end(), [](const KitFindData& a, const KitFindData& b) {
        return std::strcmp(a.name, b.name) < 0;
    });
    findSlots[find] = FindSlot {true, std::move(matches), 0};
    // The first match is handed out at once; the listing is known to be non-empty, so this cannot
    // fail.
    TakeNextMatch(find + 1, out);
    return find + 1;
}

int KitFindNext(int find, KitFindData* out)
{
    if (find < 1 || find > MaxKitFinds || !findSlots[find - 1].used) {
        return KitFail("no listing has the handle %d", find);
    }
    return TakeNextMatch(find, out);
}

int KitFindClose(int find)
{
    if (find < 1 || find > MaxKitFinds || !findSlots[find - 1].used) {
        return KitFail("no listing has the handle %d", find);
    }
    // An empty FindSlot frees the matches and marks the slot free.
    findSlots[find - 1] = FindSlot {};
    return 0;
}

// Every stream is closed and every listing emptied, so no handle given out before names anything
// afterwards.
void KitFilesEnd()
{
    {
        std::lock_guard<std::mutex> guard(kitFilesLock);
        for (FILE*& stream : kitFiles) {
            if (stream != nullptr) {
                std::fclose(stream);
            }
            stream = nullptr;
        }
    }
    for (FindSlot& slot : findSlots) {
        slot = FindSlot {};
    }
}

// ---- The stream function table ----

static int PlainChangeDir(const char* path)
{
    // SetCurrentDirectoryA returns nonzero on success.
    return SetCurrentDirectoryA(path);
}

static int PlainGetDir(char* buffer)
{
    // As GetCurrentDirectoryA does, this returns the length written, the size needed when
    // KitCurrentDirectoryMax is too small, or 0 on failure.
    return static_cast<int>(GetCurrentDirectoryA(KitCurrentDirectoryMax, buffer));
}

// Reads are synchronous and the C library's buffer is the read cache: the
// table's cache and thread choices mean nothing to the plain set.
static StreamHandle PlainOpen(const char* path, int, int, int)
{
    // The three int arguments are ignored.
    return KitFileOpen(path);
}

// The entries are positional, so they must keep the order of StreamFunctionTable's members.
static constexpr StreamFunctionTable PlainSet = {
    PlainOpen,
    KitFileClose,
    KitFileTell,
    KitFileSeek,
    KitFileRead,
    KitFileEof,
    KitFileIsIdle,
    PlainChangeDir,
    PlainGetDir,
    KitFindFirst,
    KitFindNext,
    KitFindClose,
};

// The table in force and the registered layer. The mixer's thread opens
// sounds streamed from a file through the table, so it is copied and replaced
// under the lock; no operation runs while the lock is held, and each set
// guards its own files.
static struct {
    std::mutex lock;
    // The plain set is in force until a table or layer is installed.
    StreamFunctionTable table = PlainSet;
    KitFileLayer layer;
    bool layerRegistered;
} STREAMS;

// Tables are compared function by function, each of the twelve pointers in turn.
static bool SameTable(const StreamFunctionTable& a, const StreamFunctionTable& b)
{
    return a.open == b.open && a.close == b.close && a.tell == b.tell && a.seek == b.seek &&
           a.read == b.read && a.eof == b.eof && a.idleCheck == b.idleCheck &&
           a.changeDir == b.changeDir && a.getDir == b.getDir && a.findFirst == b.findFirst &&
           a.findNext == b.findNext && a.findClose == b.findClose;
}

const StreamFunctionTable* KitPlainStreamFunctions()
{
    return &PlainSet;
}

// Null restores the plain set. The registered layer is left as it was.
int KitSetStreamFunctions(const StreamFunctionTable* table)
{
    std::lock_guard<std::mutex> guard(STREAMS.lock);
    STREAMS.table = table != nullptr ? *table : PlainSet;
    return 0;
}

void KitGetStreamFunctions(StreamFunctionTable* table)
{
    std::lock_guard<std::mutex> guard(STREAMS.lock);
    *table = STREAMS.table;
}

// Replaces the table only when the one in force matches expected in every function, returning 1;
// otherwise it returns 0 and changes nothing. Neither pointer may be null.
int KitExchangeStreamFunctions(const StreamFunctionTable* expected, const StreamFunctionTable* replacement)
{
    std::lock_guard<std::mutex> guard(STREAMS.lock);
    if (!SameTable(STREAMS.table, *expected)) {
        return 0;
    }
    STREAMS.table = *replacement;
    return 1;
}

// Registering also installs the layer's own functions as the table; null unregisters it and puts
// the plain set back.
int KitRegisterFileLayer(const KitFileLayer* layer)
{
    std::lock_guard<std::mutex> guard(STREAMS.lock);
    STREAMS.layerRegistered = layer != nullptr;
    STREAMS.layer = layer != nullptr ? *layer : KitFileLayer {};
    STREAMS.table = layer != nullptr ? layer->functions : PlainSet;
    return 0;
}

// The duties are run without the lock: they install tables themselves.
static KitFileLayer RegisteredLayer(bool* registered)
{
    // A copy is taken under the lock, so the caller can run the layer's duties without it.
    std::lock_guard<std::mutex> guard(STREAMS.lock);
    *registered = STREAMS.layerRegistered;
    return STREAMS.layer;
}

int KitFileLayerStart()
{
    bool registered;
    KitFileLayer layer = RegisteredLayer(&registered);
    // A layer with no start duty counts as started; a start duty returns 0 on success.
    if (!registered || layer.start == nullptr || layer.start() == 0) {
        return 0;
    }
    return KitFail("the file layer did not start");
}

void KitFileLayerEnd()
{
    bool registered;
    KitFileLayer layer = RegisteredLayer(&registered);
    if (registered && layer.end != nullptr) {
        layer.end();
    }
}

// A failure of a set's operation keeps the reason the set gave; where it
// gave none, the kit names what failed.
static int64_t Explained(int64_t result, int64_t failure, unsigned failuresBefore, const char* what)
{
    if (result == failure) {
        KitFailUnlessExplained(failuresBefore, "%s", what);
    }
    return result;
}

int KitStreamOpen(const char* path, KitStream* stream)
{
    // The table is captured in the stream at open, so closing, reading and seeking go to the set
    // that opened it, even after the table in force changes.
    KitGetStreamFunctions(&stream->functions);
    const unsigned failures = KitFailureCount();
    // A handle of 0 is the set's failure.
    stream->handle = stream->functions.open(path, 0, 1, 0);
    if (stream->handle != 0) {
        return 0;
    }
    return KitFailUnlessExplained(failures, "cannot open %s", path != nullptr ? path : "(no path)");
}

int KitStreamClose(KitStream* stream)
{
    const unsigned failures = KitFailureCount();
    int result = stream->functions.close(stream->handle);
    // The handle is cleared even when the close fails.
    stream->handle = 0;
    return int(Explained(result, -1, failures, "cannot close the file"));
}

int64_t KitStreamTell(const KitStream* stream)
{
    const unsigned failures = KitFailureCount();
    return Explained(stream->functions.tell(stream->handle), -1, failures, "cannot tell the position in the file");
}

int KitStreamSeek(const KitStream* stream, int64_t offset, int origin)
{
    const unsigned failures = KitFailureCount();
    return int(Explained(stream->functions.seek(stream->handle, offset, origin), -1, failures,
                         "cannot seek in the file"));
}

int64_t KitStreamRead(void* buffer, size_t elementSize, size_t elementCount, const KitStream* stream)
{
    const unsigned failures = KitFailureCount();
    return Explained(stream->functions.read(buffer, elementSize, elementCount, stream->handle), -1, failures,
                     "cannot read the file");
}

// Seeks to the end, tells, and then returns to where it was: at 100 in a 4000-byte file it gives
// 4000 and leaves the position at 100. A failure part way may leave the stream at its end.
int64_t KitStreamSize(const KitStream* stream)
{
    const int64_t position = KitStreamTell(stream);
    if (position < 0 || KitStreamSeek(stream, 0, 2) != 0) {
        return -1;
    }
    const int64_t size = KitStreamTell(stream);
    if (size < 0 || KitStreamSeek(stream, position, 0) != 0) {
        return -1;
    }
    return size;
}

int KitStreamChangeDir(const char* path)
{
    StreamFunctionTable table;
    KitGetStreamFunctions(&table);
    return table.changeDir(path);
}

int KitStreamGetDir(char* buffer)
{
    StreamFunctionTable table;
    KitGetStreamFunctions(&table);
    return table.getDir(buffer);
}

// ---- Whole files ----

// The general way, for any table: the size from the end's position, measured
// before anything is allocated, then one read.
static KitWholeFile LoadThroughTable(const char* path, size_t limit, uint8_t** data, size_t* size)
{
    KitStream file;
    if (KitStreamOpen(path, &file) != 0) {
        return KitWholeFile::CannotOpen;
    }
    uint8_t* block = nullptr;
    // Stays -1 when the seek to the end or the tell fails; such a file, like an empty one, is not
    // read and ends as CannotRead.
    int64_t length = -1;
    if (KitStreamSeek(&file, 0, 2) == 0) {
        length = KitStreamTell(&file);
    }
    // With a limit of 1 MiB, a 2 MiB file is refused before any memory is allocated.
    if (length > 0 && uint64_t(length) > limit) {
        KitStreamClose(&file);
        return KitWholeFile::TooLarge;
    }
    if (length > 0 && KitStreamSeek(&file, 0, 0) == 0) {
        block = static_cast<uint8_t*>(KitAlloc(static_cast<size_t>(length)));
        // The whole length is read as one element, so a result of 1 means every byte arrived.
        if (block != nullptr && KitStreamRead(block, static_cast<size_t>(length), 1, &file) != 1) {
            KitFree(block);
            block = nullptr;
        }
    }
    KitStreamClose(&file);
    if (block == nullptr) {
        return KitWholeFile::CannotRead;
    }
    *data = block;
    *size = static_cast<size_t>(length);
    return KitWholeFile::Loaded;
}

KitWholeFile KitReadWholeFile(const char* path, size_t limit, uint8_t** data, size_t* size)
{
    StreamFunctionTable table;
    KitWholeFile (*loadWhole)(const StreamFunctionTable*, const char*, size_t, uint8_t**, size_t*);
    {
        // The table and the layer's loader are copied under the lock; the loader then runs without
        // it, on the copied table.
        std::lock_guard<std::mutex> guard(STREAMS.lock);
        table = STREAMS.table;
        loadWhole = STREAMS.layerRegistered ? STREAMS.layer.loadWhole : nullptr;
    }
    KitWholeFile result = KitWholeFile::NotServed;
    if (loadWhole != nullptr) {
        result = loadWhole(&table, path, limit, data, size);
    }
    // A layer that does not serve the path, or no layer, falls back to reading through the table.
    if (result == KitWholeFile::NotServed) {
        result = LoadThroughTable(path, limit, data, size);
    }
    return result;
}

int KitLoadWholeFile(const char* path, size_t limit, uint8_t** data, size_t* size)
{
    if (path == nullptr) {
        return KitFail("no path to load");
    }
    uint8_t* block = nullptr;
    size_t length = 0;
    KitWholeFile result = KitReadWholeFile(path, limit, &block, &length);
    // An empty block from a layer is freed and counted as unreadable, matching the table's path,
    // where an empty file never loads.
    if (result == KitWholeFile::Loaded && length == 0) {
        KitFree(block);
        result = KitWholeFile::CannotRead;
    }
    const char* what = nullptr;
    switch (result) {
    case KitWholeFile::Loaded:
        *data = block;
        *size = length;
        return 0;
    case KitWholeFile::CannotOpen:
        what = "cannot open file ";
        break;
    case KitWholeFile::TooLarge:
        what = "file too large to hold in memory: ";
        break;
    case KitWholeFile::CannotRead:
        what = "cannot read file ";
        break;
    case KitWholeFile::NotServed:
        // Only a layer answers so, and then the table was asked.
        abort();
    }
    // The failure goes to the log as well as to the kit's failure report.
    KitLogWrite((std::string(what) + path + "\n").c_str());
    return KitFail("%s%s", what, path);
}

int KitCharCodeType()
{
    // Always UTF-8.
    return CharCodeUtf8;
}
