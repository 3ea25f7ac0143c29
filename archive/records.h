// The archive's records as they lie in memory: little-endian fields at any
// alignment, bounds of ranges, where an entry's stored bytes start. Every
// helper has internal linkage: the decoder's builds include this too, and
// they must share no external name with other objects
// (tests/archive/decoder_symbols.sh).
#pragma once

#include <cstdint>
#include <cstring>

#include "archive/archive.h"

constexpr size_t NameRecordHeaderSize = 4;  // wordCount, checksum

static inline uint16_t LoadU16(const uint8_t* p)
{
    uint16_t value;
    memcpy(&value, p, 2);
    return value;
}

static inline uint32_t LoadU32(const uint8_t* p)
{
    uint32_t value;
    memcpy(&value, p, 4);
    return value;
}

// Whether length bytes from start lie inside limit, without overflowing.
static inline bool RangeInside(uint64_t start, uint64_t length, uint64_t limit)
{
    return start <= limit && length <= limit - start;
}

// The absolute offset of an entry's stored bytes (its block, when compressed).
static inline uint64_t EntryDataStart(const Archive* archive, const ArchiveFileEntry* entry)
{
    return uint64_t {archive->header.dataStart} + entry->dataOffset;
}
