// Reading entries: a whole entry, stored or compressed, into one block
// (ReadArchiveEntry, for the tool, the handles and whole-file loads), and
// entry streams, which read a stored entry piece by piece from the archive
// file and a compressed one from its block expanded at open.
#include <cstdlib>
#include <cstring>

#include "archive/archive_internal.h"
#include "archive/records.h"

ArchiveStorage ArchiveEntryStorage(const Archive* archive, const ArchiveFileEntry* entry)
{
    // Entries of earlier versions have no compressedSize field to read.
    return archive->header.version >= ArchiveCompressingVersion && entry->compressedSize != ArchiveNotCompressed
               ? ArchiveStorage::Compressed
               : ArchiveStorage::Stored;
}

// ---- Whole entries ----

namespace {

uint32_t StoredBytes(const Archive* archive, const ArchiveFileEntry* entry)
{
    switch (ArchiveEntryStorage(archive, entry)) {
    case ArchiveStorage::Stored:
        return entry->size;
    case ArchiveStorage::Compressed:
        return entry->compressedSize;
    }
    // Only a value cast from outside the enumeration gets here.
    abort();
}

// Copies count unscrambled bytes from offset of the archive's source.
bool ReadSource(const Archive* archive, uint64_t offset, uint8_t* buffer, size_t count)
{
    if (archive->memoryMode) {
        memcpy(buffer, archive->image + offset, count);
        return true;
    }
    return KitFileSeek(archive->sourceFile, static_cast<int64_t>(offset), 0) == 0 &&
           ReadArchiveBytes(archive->sourceFile, buffer, count, &archive->key) == 0;
}

ArchiveError ReadCompressedEntry(const Archive* archive, const ArchiveFileEntry* entry, uint8_t** contents)
{
    uint32_t blockBytes = entry->compressedSize;
    if (blockBytes < ArchiveBlockHeaderSize) {
        return ArchiveError::BlockShorterThanHeader;
    }
    if (entry->size > ArchiveDecodeBound(blockBytes)) {
        return ArchiveError::SizeBeyondBlock;
    }
    auto* block = static_cast<uint8_t*>(KitAlloc(blockBytes));
    if (block == nullptr) {
        return ArchiveError::OutOfMemory;
    }
    ArchiveError error = ArchiveError::None;
    if (!ReadSource(archive, EntryDataStart(archive, entry), block, blockBytes)) {
        error = ArchiveError::ReadFailed;
    }
    // The block's own header must agree with the entry before the size is allocated.
    else if (LoadU32(block) != entry->size) {
        error = ArchiveError::DecodedSizeDiffers;
    } else if (LoadU32(block + 4) < ArchiveBlockHeaderSize) {
        error = ArchiveError::BlockShorterThanHeader;
    } else if (LoadU32(block + 4) > blockBytes) {
        error = ArchiveError::BlockSizeBeyondStored;
    }
    uint8_t* expanded = nullptr;
    if (error == ArchiveError::None) {
        expanded = static_cast<uint8_t*>(KitAlloc(entry->size));
        if (expanded == nullptr) {
            error = ArchiveError::OutOfMemory;
        } else if (ArchiveDecodeChecked(block, blockBytes, expanded, entry->size) != 0) {
            error = ArchiveError::BlockDamaged;
        }
    }
    KitFree(block);
    if (error != ArchiveError::None) {
        KitFree(expanded);
        return error;
    }
    *contents = expanded;
    return ArchiveError::None;
}

}  // namespace

ArchiveError CheckArchiveEntryData(const Archive* archive, const ArchiveFileEntry* entry)
{
    if (!RangeInside(EntryDataStart(archive, entry), StoredBytes(archive, entry), archive->sourceSize)) {
        return ArchiveError::DataOutsideFile;
    }
    return ArchiveError::None;
}

ArchiveError ReadArchiveEntry(const Archive* archive, const ArchiveFileEntry* entry, uint8_t** contents)
{
    *contents = nullptr;
    ArchiveError error = CheckArchiveEntryData(archive, entry);
    if (error != ArchiveError::None) {
        return error;
    }
    if (ArchiveEntryStorage(archive, entry) == ArchiveStorage::Compressed) {
        return ReadCompressedEntry(archive, entry, contents);
    }
    auto* stored = static_cast<uint8_t*>(KitAlloc(entry->size));
    if (stored == nullptr) {
        return ArchiveError::OutOfMemory;
    }
    if (!ReadSource(archive, EntryDataStart(archive, entry), stored, entry->size)) {
        KitFree(stored);
        return ArchiveError::ReadFailed;
    }
    *contents = stored;
    return ArchiveError::None;
}

// ---- Entry streams ----

ArchiveError EntryStreamOpen(ArchiveEntryStream* stream, Archive* archive, const char* innerPath)
{
    // The inner path is the rest of a host path.
    const ArchiveFileEntry* entry = FindArchiveEntryFromHost(archive, innerPath);
    if (!entry) {
        return ArchiveError::NoSuchEntry;
    }
    // Data that would lie past the end of the archive file is refused up front.
    ArchiveError error = CheckArchiveEntryData(archive, entry);
    uint8_t* expanded = nullptr;
    // A compressed entry is read and expanded whole, now; a stored one at each read.
    if (error == ArchiveError::None && ArchiveEntryStorage(archive, entry) == ArchiveStorage::Compressed) {
        error = ReadArchiveEntry(archive, entry, &expanded);
    }
    if (error != ArchiveError::None) {
        return error;
    }
    stream->archive = archive;
    stream->entry = entry;
    stream->expanded = expanded;
    stream->atEnd = 0;
    stream->position = 0;
    return ArchiveError::None;
}

int64_t EntryStreamRead(ArchiveEntryStream* stream, void* buffer, size_t count)
{
    if (stream->atEnd) {
        return 0;
    }
    uint64_t remaining = stream->entry->size - static_cast<uint64_t>(stream->position);
    if (remaining == 0) {
        stream->atEnd = 1;
        return 0;
    }
    size_t k = count < remaining ? count : static_cast<size_t>(remaining);
    if (k == 0) {
        return 0;
    }
    if (stream->expanded) {
        memcpy(buffer, stream->expanded + stream->position, k);
    } else {
        const Archive* archive = stream->archive;
        int64_t offset = static_cast<int64_t>(EntryDataStart(archive, stream->entry)) + stream->position;
        // Consecutive reads of one file find the archive already in place.
        if (KitFileTell(archive->sourceFile) != offset) {
            KitFileSeek(archive->sourceFile, offset, 0);
        }
        // The entry lay inside the file at open; a read that still comes up short
        // (the file changed underneath) reads nothing rather than zeroes.
        if (ReadArchiveBytes(archive->sourceFile, buffer, k, &archive->key) != 0) {
            return 0;
        }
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
    if (offset >= size - base) {
        target = size;
    } else if (offset <= -base) {
        target = 0;
    } else {
        target = base + offset;
    }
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
