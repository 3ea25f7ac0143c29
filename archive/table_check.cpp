// Checking the tables of an archive from outside: every record, run of
// entries and name record inside the table block, the folders a tree no
// deeper than ArchiveMaxFolderDepth, no entry listed twice, every name
// record what its written name says. Each check marks what it has seen in a
// bitmap, so the whole stays linear in the table block's size.
#include <cstring>

#include "archive/archive_internal.h"
#include "archive/records.h"

namespace {

struct TableCheck {
    const Archive* archive;
    uint64_t regionSize;  // the table block's size: every table lies inside it
    uint32_t entrySize;
    uint8_t* seen;    // one bit per byte offset of the directory table
    uint32_t* queue;  // directory-table offsets still to check, then checked
    uint32_t queueCapacity;
    uint32_t queueLength;
    uint64_t* owned;        // one bit per byte of the file table: bytes of entries some folder lists
    uint8_t* namesChecked;  // one bit per byte offset of the name table: records already checked
};

bool NameRecordInside(const TableCheck& check, uint32_t nameOffset)
{
    if (!RangeInside(nameOffset, NameRecordHeaderSize, check.regionSize)) {
        return false;
    }
    uint64_t words = LoadU16(check.archive->nameTable + nameOffset);
    return RangeInside(nameOffset, NameRecordHeaderSize + 8 * words, check.regionSize);
}

// A lookup matches the upper-cased copy while listings and extraction show
// the copy as written, so the two must say the same: the record's word count,
// checksum and upper-cased words must be exactly the form of its written name
// (all of it: a separator inside a name is the tool's to refuse). A record
// longer than any form a lookup makes could never be found. The record lies
// inside the table block.
ArchiveError CheckNameRecord(const Archive* archive, const uint8_t* record)
{
    size_t words = LoadU16(record);
    if (words > ArchiveNameMaxBytes / 4) {
        return ArchiveError::NameTooLong;
    }
    const uint8_t* written = record + NameRecordHeaderSize + 4 * words;
    // The written copy must end with a zero byte inside its words.
    if (memchr(written, 0, 4 * words) == nullptr) {
        return ArchiveError::NameNotAsWritten;
    }
    ArchiveName form;
    size_t consumed;
    FormName(archive->charCodeType, written, false, &form, &consumed);
    return NamesEqual(record, &form) ? ArchiveError::None : ArchiveError::NameNotAsWritten;
}

// Checks the name record at nameOffset once, however many entries share it,
// so the checks of all names together stay linear in the table block's size.
ArchiveError CheckNameOnce(TableCheck& check, uint32_t nameOffset)
{
    if (!NameRecordInside(check, nameOffset)) {
        return ArchiveError::TablesOutsideBlock;
    }
    uint8_t bit = static_cast<uint8_t>(1u << (nameOffset & 7));
    if (check.namesChecked[nameOffset >> 3] & bit) {
        return ArchiveError::None;
    }
    check.namesChecked[nameOffset >> 3] |= bit;
    return CheckNameRecord(check.archive, check.archive->nameTable + nameOffset);
}

// Queues a directory record reached through a directory entry. A record
// reached twice (or the root reached again) means the directories do not form
// a tree; refusing it keeps every walk finite.
ArchiveError QueueDirectory(TableCheck& check, uint32_t offset)
{
    uint64_t directoryStart = check.archive->header.directoryTableOffset;
    if (!RangeInside(directoryStart + offset, ArchiveDirectorySize, check.regionSize)) {
        return ArchiveError::TablesOutsideBlock;
    }
    if (check.seen[offset >> 3] & (1u << (offset & 7))) {
        return ArchiveError::FoldersNotATree;
    }
    if (check.queueLength == check.queueCapacity) {
        return ArchiveError::FoldersNotATree;
    }
    check.seen[offset >> 3] |= static_cast<uint8_t>(1u << (offset & 7));
    check.queue[check.queueLength++] = offset;
    return ArchiveError::None;
}

// Marks the bytes of one run of entries as listed; false when any of them
// already was. Each byte is marked at most once, so all the marking over an
// archive stays linear in the size of its file table.
bool ClaimEntries(TableCheck& check, uint64_t start, uint64_t length)
{
    for (uint64_t bit = start, end = start + length; bit < end;) {
        uint64_t first = bit % 64;
        uint64_t count = end - bit < 64 - first ? end - bit : 64 - first;
        uint64_t mask = (count == 64 ? ~uint64_t {0} : (uint64_t {1} << count) - 1) << first;
        uint64_t& word = check.owned[bit / 64];
        if (word & mask) {
            return false;
        }
        word |= mask;
        bit += count;
    }
    return true;
}

}  // namespace

// Walks every directory reachable from the root, breadth first, checking each
// record, each entry and each name record against the table region, each
// name record against its written name, that no entry is listed twice, the
// depth, and each parent link against the directories found.
ArchiveError CheckTables(Archive* archive)
{
    TableCheck check {};
    check.archive = archive;
    check.regionSize = archive->header.tableSize;
    check.entrySize = ArchiveEntrySize(archive);

    const ArchiveHeader& header = archive->header;
    if (header.fileTableOffset > check.regionSize ||
        !RangeInside(header.directoryTableOffset, ArchiveDirectorySize, check.regionSize)) {
        return ArchiveError::TablesOutsideBlock;
    }

    uint64_t directoryExtent = check.regionSize - header.directoryTableOffset;
    uint64_t fileExtent = check.regionSize - header.fileTableOffset;
    check.queueCapacity = static_cast<uint32_t>(directoryExtent / ArchiveDirectorySize);
    check.seen = static_cast<uint8_t*>(KitAlloc(directoryExtent / 8 + 1));
    check.queue = static_cast<uint32_t*>(KitAlloc(check.queueCapacity * sizeof(uint32_t)));
    check.owned = static_cast<uint64_t*>(KitAlloc((fileExtent / 64 + 1) * sizeof(uint64_t)));
    check.namesChecked = static_cast<uint8_t*>(KitAlloc(check.regionSize / 8 + 1));
    ArchiveError error = ArchiveError::None;
    if (check.seen == nullptr || check.queue == nullptr || check.owned == nullptr || check.namesChecked == nullptr) {
        error = ArchiveError::OutOfMemory;
    } else {
        memset(check.seen, 0, directoryExtent / 8 + 1);
        memset(check.owned, 0, (fileExtent / 64 + 1) * sizeof(uint64_t));
        memset(check.namesChecked, 0, check.regionSize / 8 + 1);
        error = QueueDirectory(check, 0);
    }

    // Directories before levelEnd in the queue lie at depth level; those
    // queued while they are checked lie one deeper.
    int level = 0;
    uint32_t levelEnd = check.queueLength;
    for (uint32_t next = 0; error == ArchiveError::None && next < check.queueLength; next++) {
        if (next == levelEnd) {
            level++;
            levelEnd = check.queueLength;
        }
        const ArchiveDirectory* directory =
            reinterpret_cast<const ArchiveDirectory*>(archive->directoryTable + check.queue[next]);
        // An empty directory's first-entry offset is never used, so any value goes.
        if (directory->entryCount == 0) {
            continue;
        }
        uint64_t runLength = static_cast<uint64_t>(directory->entryCount) * check.entrySize;
        if (!RangeInside(directory->firstEntryOffset, runLength, fileExtent)) {
            error = ArchiveError::TablesOutsideBlock;
            break;
        }
        if (!ClaimEntries(check, directory->firstEntryOffset, runLength)) {
            error = ArchiveError::EntryListedTwice;
            break;
        }
        for (uint32_t i = 0; error == ArchiveError::None && i < directory->entryCount; i++) {
            const ArchiveFileEntry* entry = reinterpret_cast<const ArchiveFileEntry*>(
                archive->fileTable + directory->firstEntryOffset + static_cast<uint64_t>(i) * check.entrySize);
            error = CheckNameOnce(check, entry->nameOffset);
            if (error != ArchiveError::None) {
                break;
            }
            if ((entry->attributes & ArchiveAttributeDirectory) && level == ArchiveMaxFolderDepth) {
                error = ArchiveError::FoldersTooDeep;
            } else if (entry->attributes & ArchiveAttributeDirectory) {
                error = QueueDirectory(check, entry->dataOffset);
            }
        }
    }

    // ".." follows parent links, so they must lead to directories checked above.
    for (uint32_t i = 0; error == ArchiveError::None && i < check.queueLength; i++) {
        uint32_t parent = reinterpret_cast<const ArchiveDirectory*>(archive->directoryTable + check.queue[i])->parentOffset;
        if (parent != ArchiveNoParent && (parent >= directoryExtent || !(check.seen[parent >> 3] & (1u << (parent & 7))))) {
            error = ArchiveError::FoldersNotATree;
        }
    }

    KitFree(check.namesChecked);
    KitFree(check.owned);
    KitFree(check.queue);
    KitFree(check.seen);
    return error;
}
