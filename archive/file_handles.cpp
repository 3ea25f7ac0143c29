// Handles of the archive operation set: one kind of handle for files inside
// archives and for plain files (their reads are entry streams, entry_read.cpp),
// and the set's whole-file loads.
#include <cstring>
#include <mutex>

#include "archive/archive_internal.h"

// The open files; guarded by the layer's lock, like its archive table.
static struct {
    OpenFileRecord* openFiles[MaxOpenFiles];
    int openFileCount;
} FILES;

static const char TooManyFilesMessage[] = "同時に開けるファイルの数が限界を超えました\n";
static const char NoRecordMemoryMessage[] = "ファイルの情報を格納するメモリの確保に失敗しました\n";

// One read never asks for more than this many bytes.
constexpr uint64_t MaxReadBytes = 0x7FFFFFFF;

// ---- Handles ----
// The slot a handle of this set names, or -1. Only a handle with the tag is
// one of ours: a kit handle (a small number) names no slot here.
static int SlotOf(StreamHandle handle)
{
    uint32_t bits = static_cast<uint32_t>(handle);
    if ((bits & StreamHandleTag) != StreamHandleTag) {
        return -1;
    }
    uint32_t slot = bits & ~StreamHandleTag;
    return slot < MaxOpenFiles ? static_cast<int>(slot) : -1;
}

// The open file a handle names, or nullptr.
static OpenFileRecord* RecordAt(StreamHandle handle)
{
    int slot = SlotOf(handle);
    return slot >= 0 ? FILES.openFiles[slot] : nullptr;
}

// RecordAt for an operation on the handle: nullptr with the reason.
static OpenFileRecord* RecordOf(StreamHandle handle)
{
    OpenFileRecord* record = RecordAt(handle);
    if (!record) {
        KitFail("no open file has the handle %#x", static_cast<unsigned>(handle));
    }
    return record;
}

// A path the layer cannot make full (and so neither opens nor passes on).
static void FailTooLong(const char* path)
{
    KitFail("full path longer than %d bytes: %s", ArchivePathMax - 1, path);
}

static StreamHandle HandleOf(int slot)
{
    return static_cast<StreamHandle>(StreamHandleTag | static_cast<uint32_t>(slot));
}

// The table's cache and thread choices change nothing here.
StreamHandle ArchiveLayerOpen(const char* path, int, int, int)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    if (FILES.openFileCount >= MaxOpenFiles) {
        KitLogWrite(TooManyFilesMessage);
        KitFail("cannot open %s: all %d file handles are open", path, MaxOpenFiles);
        return 0;
    }
    int slot = 0;
    while (FILES.openFiles[slot]) {
        ++slot;
    }
    auto* record = static_cast<OpenFileRecord*>(KitAlloc(sizeof(OpenFileRecord)));
    if (!record) {
        KitLogWrite(NoRecordMemoryMessage);
        KitFail("cannot open %s: out of memory", path);
        return 0;
    }
    memset(record, 0, sizeof *record);

    int archiveSlot;
    char innerPath[ArchivePathMax];
    int resolved = ResolveArchivePath(path, &archiveSlot, nullptr, innerPath);
    if (resolved == 0) {
        // Inside an archive only: a loose file of the same path is not looked at.
        record->isArchived = 1;
        record->archiveSlot = archiveSlot;
        ArchiveError error = EntryStreamOpen(&record->stream, ArchiveOfSlot(archiveSlot), innerPath);
        if (error != ArchiveError::None) {
            ReleaseArchiveReference(archiveSlot);
            KitFree(record);
            KitFail("cannot open %s: %s", path, ArchiveErrorText(error));
            return 0;
        }
    } else if (resolved == ResolveTooLong) {
        KitFree(record);
        FailTooLong(path);
        return 0;
    } else if ((record->plainFile = KitFileOpen(path)) == 0) {
        // KitFileOpen gave the reason.
        KitFree(record);
        return 0;
    }
    FILES.openFiles[slot] = record;
    ++FILES.openFileCount;
    return HandleOf(slot);
}

int ArchiveLayerClose(StreamHandle handle)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    OpenFileRecord* record = RecordOf(handle);
    if (!record) {
        return -1;
    }
    if (record->isArchived) {
        ReleaseArchiveReference(record->archiveSlot);
        EntryStreamClose(&record->stream);
    } else {
        KitFileClose(record->plainFile);
    }
    KitFree(record);
    FILES.openFiles[SlotOf(handle)] = nullptr;
    --FILES.openFileCount;
    return 0;
}

int64_t ArchiveLayerTell(StreamHandle handle)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    OpenFileRecord* record = RecordOf(handle);
    if (!record) {
        return -1;
    }
    return record->isArchived ? EntryStreamTell(&record->stream) : KitFileTell(record->plainFile);
}

int ArchiveLayerSeek(StreamHandle handle, int64_t offset, int origin)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    OpenFileRecord* record = RecordOf(handle);
    if (!record) {
        return -1;
    }
    return record->isArchived ? EntryStreamSeek(&record->stream, offset, origin)
                              : KitFileSeek(record->plainFile, offset, origin);
}

int64_t ArchiveLayerRead(void* buffer, size_t elementSize, size_t elementCount, StreamHandle handle)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    OpenFileRecord* record = RecordOf(handle);
    if (!record) {
        return -1;
    }
    if (elementSize == 0) {
        return record->isArchived ? 0 : KitFileRead(buffer, elementSize, elementCount, record->plainFile);
    }
    // At most MaxReadBytes in whole elements; this also keeps the product from overflowing.
    uint64_t maxElements = MaxReadBytes / elementSize;
    if (elementCount > maxElements) {
        elementCount = static_cast<size_t>(maxElements);
    }
    if (!record->isArchived) {
        return KitFileRead(buffer, elementSize, elementCount, record->plainFile);
    }
    int64_t bytes = EntryStreamRead(&record->stream, buffer, elementSize * elementCount);
    return bytes / static_cast<int64_t>(elementSize);
}

int ArchiveLayerEof(StreamHandle handle)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    OpenFileRecord* record = RecordOf(handle);
    if (!record) {
        return -1;
    }
    return record->isArchived ? EntryStreamEof(&record->stream) : KitFileEof(record->plainFile);
}

int ArchiveLayerIdleCheck(StreamHandle handle)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    OpenFileRecord* record = RecordOf(handle);
    if (!record) {
        return -1;
    }
    // An archived read has always finished by the time it returns.
    return record->isArchived ? 1 : KitFileIsIdle(record->plainFile);
}

// ---- Whole files ----
// The kit's whole-file loader, for files of the archive set: the entry's
// recorded size is measured against the limit before anything is read, and
// the block that ReadArchiveEntry expands (or reads) is handed over as it is.
KitWholeFile ArchiveLayerLoadWhole(const StreamFunctionTable* table, const char* path, size_t limit, uint8_t** data,
                                   size_t* size)
{
    if (table->open != ArchiveLayerOpen) {
        return KitWholeFile::NotServed;
    }
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    int archiveSlot;
    char innerPath[ArchivePathMax];
    int resolved = ResolveArchivePath(path, &archiveSlot, nullptr, innerPath);
    if (resolved == ResolveTooLong) {
        FailTooLong(path);
        return KitWholeFile::CannotOpen;
    }
    if (resolved != 0) {
        return KitWholeFile::NotServed;
    }
    Archive* archive = ArchiveOfSlot(archiveSlot);
    const ArchiveFileEntry* entry = FindArchiveEntryFromHost(archive, innerPath);
    KitWholeFile result = KitWholeFile::Loaded;
    ArchiveError error = ArchiveError::None;
    if (entry == nullptr) {
        result = KitWholeFile::CannotOpen;
        error = ArchiveError::NoSuchEntry;
    } else if (entry->size > limit) {
        result = KitWholeFile::TooLarge;
        // The limit is below a 32-bit size here; %u, unlike %zu, every C library prints.
        KitFail("cannot load %s: its %u bytes are more than the %u allowed", path, entry->size,
                static_cast<unsigned>(limit));
    } else if ((error = ReadArchiveEntry(archive, entry, data)) != ArchiveError::None) {
        result = KitWholeFile::CannotRead;
    } else {
        *size = entry->size;
    }
    if (error != ArchiveError::None) {
        KitFail("cannot load %s: %s", path, ArchiveErrorText(error));
    }
    ReleaseArchiveReference(archiveSlot);
    return result;
}

int ArchiveLayerOpenFileCount()
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    return FILES.openFileCount;
}

const OpenFileRecord* ArchiveLayerOpenFile(StreamHandle handle)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    return RecordAt(handle);
}
