// Handles of the archive operation set: one kind of handle for files inside
// archives and for plain files, and the read state of an archived file.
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

// ---- Entry streams ----
static uint64_t EntryStart(const Archive* archive, const ArchiveFileEntry* entry)
{
    return uint64_t {archive->header.dataStart} + entry->dataOffset;
}

int EntryStreamOpen(ArchiveEntryStream* stream, Archive* archive, const char* innerPath)
{
    const ArchiveFileEntry* entry = FindArchiveEntry(archive, innerPath);
    if (!entry) return -1;
    // Data that would lie past the end of the archive file is refused up front.
    if (CheckArchiveEntryData(archive, entry) != ArchiveError::None) return -1;
    uint8_t* expanded = nullptr;
    // A compressed entry is read and expanded whole, now; a stored one at each read.
    if (IsArchiveEntryCompressed(archive, entry) && ReadArchiveEntry(archive, entry, &expanded) != ArchiveError::None)
        return -1;
    stream->archive = archive;
    stream->entry = entry;
    stream->expanded = expanded;
    stream->atEnd = 0;
    stream->position = 0;
    return 0;
}

int64_t EntryStreamRead(ArchiveEntryStream* stream, void* buffer, size_t count)
{
    if (stream->atEnd) return 0;
    uint64_t remaining = stream->entry->size - static_cast<uint64_t>(stream->position);
    if (remaining == 0) {
        stream->atEnd = 1;
        return 0;
    }
    size_t k = count < remaining ? count : static_cast<size_t>(remaining);
    if (k == 0) return 0;
    if (stream->expanded) {
        memcpy(buffer, stream->expanded + stream->position, k);
    } else {
        const Archive* archive = stream->archive;
        int64_t offset = static_cast<int64_t>(EntryStart(archive, stream->entry)) + stream->position;
        // Consecutive reads of one file find the archive already in place.
        if (KitFileTell(archive->sourceFile) != offset) KitFileSeek(archive->sourceFile, offset, 0);
        // The entry lay inside the file at open; a read that still comes up short
        // (the file changed underneath) reads nothing rather than zeroes.
        if (ReadArchiveBytes(archive->sourceFile, buffer, k, &archive->key) != 0) return 0;
    }
    stream->position += static_cast<int64_t>(k);
    stream->atEnd = 0;
    return static_cast<int64_t>(k);
}

int EntryStreamSeek(ArchiveEntryStream* stream, int64_t offset, int origin)
{
    int64_t size = stream->entry->size;
    int64_t base = origin == 1 ? stream->position : origin == 2 ? size
                                                                : 0;
    // Clamped to 0 .. size without ever forming base + offset out of range.
    int64_t target;
    if (offset >= size - base)
        target = size;
    else if (offset <= -base)
        target = 0;
    else
        target = base + offset;
    stream->position = target;
    stream->atEnd = 0;
    return 0;
}

int64_t EntryStreamTell(ArchiveEntryStream* stream)
{
    return stream->position;
}

int EntryStreamEof(ArchiveEntryStream* stream)
{
    return stream->atEnd ? -1 : 0;
}

int EntryStreamClose(ArchiveEntryStream* stream)
{
    KitFree(stream->expanded);
    memset(stream, 0, sizeof *stream);
    return 0;
}

// ---- Handles ----
static OpenFileRecord* RecordOf(StreamHandle handle)
{
    uint32_t slot = static_cast<uint32_t>(handle) & ~StreamHandleTag;
    return slot < MaxOpenFiles ? FILES.openFiles[slot] : nullptr;
}

static StreamHandle HandleOf(int slot)
{
    return static_cast<StreamHandle>(StreamHandleTag | static_cast<uint32_t>(slot));
}

StreamHandle ArchiveLayerOpen(const char* path, int readCache, int, int accessThread)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    if (FILES.openFileCount >= MaxOpenFiles) {
        KitLogWrite(TooManyFilesMessage);
        return 0;
    }
    int slot = 0;
    while (FILES.openFiles[slot]) ++slot;
    auto* record = static_cast<OpenFileRecord*>(KitAlloc(sizeof(OpenFileRecord)));
    if (!record) {
        KitLogWrite(NoRecordMemoryMessage);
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
        if (EntryStreamOpen(&record->stream, ArchiveOfSlot(archiveSlot), innerPath) != 0) {
            ReleaseArchiveReference(archiveSlot);
            KitFree(record);
            return 0;
        }
    } else if (resolved == ResolveTooLong ||
               (record->plainFile = KitFileOpen(path, readCache, 1, accessThread)) == 0) {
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
    if (!record) return -1;
    if (record->isArchived) {
        ReleaseArchiveReference(record->archiveSlot);
        EntryStreamClose(&record->stream);
    } else {
        KitFileClose(record->plainFile);
    }
    KitFree(record);
    FILES.openFiles[static_cast<uint32_t>(handle) & ~StreamHandleTag] = nullptr;
    --FILES.openFileCount;
    return 0;
}

int64_t ArchiveLayerTell(StreamHandle handle)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    OpenFileRecord* record = RecordOf(handle);
    if (!record) return -1;
    return record->isArchived ? EntryStreamTell(&record->stream) : KitFileTell(record->plainFile);
}

int ArchiveLayerSeek(StreamHandle handle, int64_t offset, int origin)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    OpenFileRecord* record = RecordOf(handle);
    if (!record) return -1;
    return record->isArchived ? EntryStreamSeek(&record->stream, offset, origin)
                              : KitFileSeek(record->plainFile, offset, origin);
}

int64_t ArchiveLayerRead(void* buffer, size_t elementSize, size_t elementCount, StreamHandle handle)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    OpenFileRecord* record = RecordOf(handle);
    if (!record) return -1;
    if (elementSize == 0) return record->isArchived ? 0 : KitFileRead(buffer, elementSize, elementCount, record->plainFile);
    // At most MaxReadBytes in whole elements; this also keeps the product from overflowing.
    uint64_t maxElements = MaxReadBytes / elementSize;
    if (elementCount > maxElements) elementCount = static_cast<size_t>(maxElements);
    if (!record->isArchived) return KitFileRead(buffer, elementSize, elementCount, record->plainFile);
    int64_t bytes = EntryStreamRead(&record->stream, buffer, elementSize * elementCount);
    return bytes / static_cast<int64_t>(elementSize);
}

int ArchiveLayerEof(StreamHandle handle)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    OpenFileRecord* record = RecordOf(handle);
    if (!record) return -1;
    return record->isArchived ? EntryStreamEof(&record->stream) : KitFileEof(record->plainFile);
}

int ArchiveLayerIdleCheck(StreamHandle handle)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    OpenFileRecord* record = RecordOf(handle);
    if (!record) return -1;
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
    if (table->open != ArchiveLayerOpen) return KitWholeFile::NotServed;
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    int archiveSlot;
    char innerPath[ArchivePathMax];
    int resolved = ResolveArchivePath(path, &archiveSlot, nullptr, innerPath);
    if (resolved == ResolveTooLong) return KitWholeFile::CannotOpen;
    if (resolved != 0) return KitWholeFile::NotServed;
    Archive* archive = ArchiveOfSlot(archiveSlot);
    const ArchiveFileEntry* entry = FindArchiveEntry(archive, innerPath);
    KitWholeFile result;
    if (entry == nullptr)
        result = KitWholeFile::CannotOpen;
    else if (entry->size > limit)
        result = KitWholeFile::TooLarge;
    else if (ReadArchiveEntry(archive, entry, data) != ArchiveError::None)
        result = KitWholeFile::CannotRead;
    else {
        *size = entry->size;
        result = KitWholeFile::Loaded;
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
    return RecordOf(handle);
}
