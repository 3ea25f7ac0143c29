// The Archive object: opening an archive file or memory image, checking its
// tables, closing it, its current directory and the lookup of paths.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"

static_assert(std::endian::native == std::endian::little, "archive records are read in place as little-endian");

namespace {

constexpr size_t HeaderPrefixSize = 8;      // magic, version, tableSize: enough to test the key
constexpr size_t NameRecordHeaderSize = 4;  // wordCount, checksum

uint16_t LoadU16(const uint8_t* p)
{
    uint16_t value;
    memcpy(&value, p, 2);
    return value;
}

uint32_t LoadU32(const uint8_t* p)
{
    uint32_t value;
    memcpy(&value, p, 4);
    return value;
}

bool IsSeparator(uint8_t byte)
{
    return byte == '\\' || byte == '/';
}

bool IsClosed(const Archive* archive)
{
    return archive->sourceFile == 0 && archive->image == nullptr;
}

// ---- Checking the tables of an untrusted archive ----

struct TableCheck {
    const Archive* archive;
    uint64_t regionSize;  // the table block's size: every table lies inside it
    uint32_t entrySize;
    uint8_t* seen;    // one bit per byte offset of the directory table
    uint32_t* queue;  // directory-table offsets still to check, then checked
    uint32_t queueCapacity;
    uint32_t queueLength;
    uint64_t* owned;  // one bit per byte of the file table: bytes of entries some folder lists
    uint8_t* namesChecked;  // one bit per byte offset of the name table: records already checked
};

bool RangeInside(uint64_t start, uint64_t length, uint64_t limit)
{
    return start <= limit && length <= limit - start;
}

bool NameRecordInside(const TableCheck& check, uint32_t nameOffset)
{
    if (!RangeInside(nameOffset, NameRecordHeaderSize, check.regionSize))
        return false;
    uint64_t words = LoadU16(check.archive->nameTable + nameOffset);
    return RangeInside(nameOffset, NameRecordHeaderSize + 8 * words, check.regionSize);
}

// The comparison form of a name's bytes up to its zero byte, and up to its
// first separator when stopAtSeparator: the upper-casing, word count and
// checksum that every lookup makes of a path component. The text must hold a
// zero byte where the form ends at the latest. *consumed: the bytes taken.
void FormName(int charCodeType, const uint8_t* text, bool stopAtSeparator, ArchiveName* name, size_t* consumed)
{
    size_t length = 0;
    uint32_t checksum = 0;
    bool fits = true;

    // Stores one byte of the upper-cased name while it fits the form.
    auto put = [&](uint8_t byte) {
        checksum += byte;
        if (length < ArchiveNameMaxLength)
            name->upperName[length] = byte;
        else
            fits = false;
        length++;
    };

    while (text[length] != 0 && !(stopAtSeparator && IsSeparator(text[length]))) {
        uint8_t byte = text[length];
        if (IsLeadByte(charCodeType, byte) && text[length + 1] != 0) {
            uint8_t second = text[length + 1];
            put(byte);
            put(second);
        } else {
            put(byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - 'a' + 'A') : byte);
        }
    }

    *consumed = length;
    name->checksum = static_cast<uint16_t>(checksum);
    if (!fits) {
        // Longer than the form holds: mark it so that it names nothing.
        name->wordCount = 0;
        return;
    }
    size_t words = length / 4 + 1;
    memset(name->upperName + length, 0, words * 4 - length);
    name->wordCount = static_cast<uint16_t>(words);
}

bool NamesEqual(const uint8_t* record, const ArchiveName* name)
{
    // A form of an over-long component (word count 0) names nothing.
    if (name->wordCount == 0)
        return false;
    return LoadU16(record) == name->wordCount && LoadU16(record + 2) == name->checksum &&
           memcmp(record + NameRecordHeaderSize, name->upperName, name->wordCount * 4u) == 0;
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
    if (words > ArchiveNameMaxBytes / 4)
        return ArchiveError::NameTooLong;
    const uint8_t* written = record + NameRecordHeaderSize + 4 * words;
    // The written copy must end with a zero byte inside its words.
    if (memchr(written, 0, 4 * words) == nullptr)
        return ArchiveError::NameNotAsWritten;
    ArchiveName form;
    size_t consumed;
    FormName(archive->charCodeType, written, false, &form, &consumed);
    return NamesEqual(record, &form) ? ArchiveError::None : ArchiveError::NameNotAsWritten;
}

// Checks the name record at nameOffset once, however many entries share it,
// so the checks of all names together stay linear in the table block's size.
ArchiveError CheckNameOnce(TableCheck& check, uint32_t nameOffset)
{
    if (!NameRecordInside(check, nameOffset))
        return ArchiveError::TablesOutsideBlock;
    uint8_t bit = static_cast<uint8_t>(1u << (nameOffset & 7));
    if (check.namesChecked[nameOffset >> 3] & bit)
        return ArchiveError::None;
    check.namesChecked[nameOffset >> 3] |= bit;
    return CheckNameRecord(check.archive, check.archive->nameTable + nameOffset);
}

// Queues a directory record reached through a directory entry. A record
// reached twice (or the root reached again) means the directories do not form
// a tree; refusing it keeps every walk finite.
ArchiveError QueueDirectory(TableCheck& check, uint32_t offset)
{
    uint64_t directoryStart = check.archive->header.directoryTableOffset;
    if (!RangeInside(directoryStart + offset, ArchiveDirectorySize, check.regionSize))
        return ArchiveError::TablesOutsideBlock;
    if (check.seen[offset >> 3] & (1u << (offset & 7)))
        return ArchiveError::FoldersNotATree;
    if (check.queueLength == check.queueCapacity)
        return ArchiveError::FoldersNotATree;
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
        if (word & mask)
            return false;
        word |= mask;
        bit += count;
    }
    return true;
}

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
        !RangeInside(header.directoryTableOffset, ArchiveDirectorySize, check.regionSize))
        return ArchiveError::TablesOutsideBlock;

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
        if (directory->entryCount == 0)
            continue;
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
            if (error != ArchiveError::None)
                break;
            if ((entry->attributes & ArchiveAttributeDirectory) && level == ArchiveMaxFolderDepth)
                error = ArchiveError::FoldersTooDeep;
            else if (entry->attributes & ArchiveAttributeDirectory)
                error = QueueDirectory(check, entry->dataOffset);
        }
    }

    // ".." follows parent links, so they must lead to directories checked above.
    for (uint32_t i = 0; error == ArchiveError::None && i < check.queueLength; i++) {
        uint32_t parent = reinterpret_cast<const ArchiveDirectory*>(archive->directoryTable + check.queue[i])->parentOffset;
        if (parent != ArchiveNoParent && (parent >= directoryExtent || !(check.seen[parent >> 3] & (1u << (parent & 7)))))
            error = ArchiveError::FoldersNotATree;
    }

    KitFree(check.namesChecked);
    KitFree(check.owned);
    KitFree(check.queue);
    KitFree(check.seen);
    return error;
}

void SetTablePointers(Archive* archive, uint8_t* tableBlock)
{
    archive->tableBlock = tableBlock;
    archive->nameTable = tableBlock;
    archive->fileTable = tableBlock + archive->header.fileTableOffset;
    archive->directoryTable = tableBlock + archive->header.directoryTableOffset;
    archive->currentDirectory = reinterpret_cast<ArchiveDirectory*>(archive->directoryTable);
}

// ---- Names and directories ----

// First entry of the current directory whose directory bit equals wantDirectory
// and whose name equals the form; nullptr when none.
const ArchiveFileEntry* FindInCurrentDirectory(const Archive* archive, const ArchiveName* name, bool wantDirectory)
{
    const ArchiveDirectory* directory = archive->currentDirectory;
    uint32_t entrySize = ArchiveEntrySize(archive);
    const uint8_t* entryBytes = archive->fileTable + directory->firstEntryOffset;
    for (uint32_t i = 0; i < directory->entryCount; i++, entryBytes += entrySize) {
        const ArchiveFileEntry* entry = reinterpret_cast<const ArchiveFileEntry*>(entryBytes);
        bool isDirectory = (entry->attributes & ArchiveAttributeDirectory) != 0;
        if (isDirectory == wantDirectory && NamesEqual(archive->nameTable + entry->nameOffset, name))
            return entry;
    }
    return nullptr;
}

int StepIntoDirectory(Archive* archive, const ArchiveName* name)
{
    const ArchiveFileEntry* entry = FindInCurrentDirectory(archive, name, true);
    if (entry == nullptr)
        return -1;
    archive->currentDirectory = reinterpret_cast<ArchiveDirectory*>(archive->directoryTable + entry->dataOffset);
    return 0;
}

// Walks path from the current directory. On failure the current directory is
// the deepest one reached and *failedAtEnd tells whether the component that
// failed was the last of the path.
int WalkDirectories(Archive* archive, const char* path, ArchiveName* lastName, bool* failedAtEnd)
{
    ArchiveName scratch;
    ArchiveName* name = lastName ? lastName : &scratch;
    *failedAtEnd = false;

    if (strcmp(path, ".") == 0)
        return 0;
    if (strcmp(path, "\\") == 0 || strcmp(path, "/") == 0) {
        archive->currentDirectory = reinterpret_cast<ArchiveDirectory*>(archive->directoryTable);
        return 0;
    }
    if (strcmp(path, "..") == 0) {
        uint32_t parent = archive->currentDirectory->parentOffset;
        if (parent == ArchiveNoParent)
            return -1;
        archive->currentDirectory = reinterpret_cast<ArchiveDirectory*>(archive->directoryTable + parent);
        return 0;
    }
    if (!HasArchiveSeparator(KitCharCodeType(), path)) {
        MakeArchiveName(archive, path, name, nullptr);
        *failedAtEnd = true;
        return StepIntoDirectory(archive, name);
    }

    const char* p = path;
    for (;;) {
        int length = 0;
        MakeArchiveName(archive, p, name, &length);
        p += length;
        if (length == 0 && IsSeparator(static_cast<uint8_t>(*p))) {
            archive->currentDirectory = reinterpret_cast<ArchiveDirectory*>(archive->directoryTable);
        } else if (StepIntoDirectory(archive, name) != 0) {
            *failedAtEnd = *p == 0;
            return -1;
        }
        if (*p == 0 || (IsSeparator(static_cast<uint8_t>(*p)) && p[1] == 0))
            return 0;
        p++;
    }
}

}  // namespace

// ---- Lead-byte rules ----

int CharCodeTypeFromCodePage(uint32_t codePage)
{
    switch (codePage) {
    case 932:
        return 1;
    case 949:
        return 2;
    case 950:
        return 3;
    case 936:
        return 4;
    default:
        return 0;
    }
}

int IsLeadByte(int charCodeType, uint8_t byte)
{
    if (charCodeType >= 2 && charCodeType <= 4)
        return byte >= 0x80;
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool HasArchiveSeparator(int charCodeType, const char* text)
{
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; p++) {
        if (IsLeadByte(charCodeType, *p)) {
            if (p[1] == 0)
                break;
            p++;
        } else if (IsSeparator(*p)) {
            return true;
        }
    }
    return false;
}

uint32_t ArchiveEntrySize(const Archive* archive)
{
    return archive->header.version <= 1 ? ArchiveEntrySizeV0 : ArchiveEntrySizeV2;
}

// ---- Opening and closing ----

int OpenArchiveFile(Archive* archive, const char* path, const char* keyString)
{
    return OpenArchiveFileWithReason(archive, path, keyString, nullptr);
}

int OpenArchiveFileWithReason(Archive* archive, const char* path, const char* keyString, ArchiveError* reason)
{
    ArchiveError scratch;
    ArchiveError& error = reason ? *reason : scratch;
    error = ArchiveError::CannotOpenFile;
    if (!IsClosed(archive))
        return -1;
    memset(&archive->header, 0, sizeof archive->header);

    int file = KitFileOpen(path, 0, 0, 1);
    if (file == 0)
        return -1;
    uint8_t* tableBlock = nullptr;
    int64_t fileSize = -1;
    if (KitFileSeek(file, 0, 2) == 0)
        fileSize = KitFileTell(file);
    if (fileSize < 0 || KitFileSeek(file, 0, 0) != 0)
        goto fail;

    error = ArchiveError::NotAnArchive;
    MakeArchiveKey(keyString, &archive->key);
    if (ReadArchiveBytes(file, &archive->header, HeaderPrefixSize, &archive->key) != 0)
        goto fail;
    if (archive->header.magic != ArchiveMagic) {
        MakeFallbackArchiveKey(&archive->key);
        if (KitFileSeek(file, 0, 0) != 0 ||
            ReadArchiveBytes(file, &archive->header, HeaderPrefixSize, &archive->key) != 0 ||
            archive->header.magic != ArchiveMagic)
            goto fail;
    }
    if (archive->header.version > ArchiveMaxVersion) {
        error = ArchiveError::VersionTooNew;
        goto fail;
    }
    {
        size_t headerSize = archive->header.version == 4 ? ArchiveHeaderSizeV4 : ArchiveHeaderSizeV0;
        if (ReadArchiveBytes(file, reinterpret_cast<uint8_t*>(&archive->header) + HeaderPrefixSize,
                             headerSize - HeaderPrefixSize, &archive->key) != 0)
            goto fail;
    }
    archive->charCodeType = archive->header.version == 4 ? CharCodeTypeFromCodePage(archive->header.codePage) : 0;

    error = ArchiveError::TableOutsideFile;
    if (!RangeInside(archive->header.tableOffset, archive->header.tableSize, static_cast<uint64_t>(fileSize)))
        goto fail;
    error = ArchiveError::OutOfMemory;
    tableBlock = static_cast<uint8_t*>(KitAlloc(archive->header.tableSize ? archive->header.tableSize : 1));
    if (tableBlock == nullptr)
        goto fail;
    error = ArchiveError::ReadFailed;
    if (KitFileSeek(file, archive->header.tableOffset, 0) != 0 ||
        ReadArchiveBytes(file, tableBlock, archive->header.tableSize, &archive->key) != 0)
        goto fail;

    SetTablePointers(archive, tableBlock);
    archive->memoryMode = 0;
    archive->callerImage = 0;
    archive->sourceSize = static_cast<uint64_t>(fileSize);
    error = CheckTables(archive);
    if (error != ArchiveError::None)
        goto fail;
    archive->sourceFile = file;
    return 0;

fail:
    KitFree(tableBlock);
    KitFileClose(file);
    memset(archive, 0, sizeof *archive);
    return -1;
}

int OpenArchiveMemory(Archive* archive, void* image, size_t imageSize, const char* keyString)
{
    if (!IsClosed(archive) || image == nullptr || imageSize < HeaderPrefixSize)
        return -1;
    uint8_t* bytes = static_cast<uint8_t*>(image);

    MakeArchiveKey(keyString, &archive->key);
    memset(&archive->header, 0, sizeof archive->header);
    memcpy(&archive->header, bytes, HeaderPrefixSize);
    ScrambleArchiveBytes(&archive->header, HeaderPrefixSize, 0, &archive->key);
    if (archive->header.magic != ArchiveMagic) {
        MakeFallbackArchiveKey(&archive->key);
        memcpy(&archive->header, bytes, HeaderPrefixSize);
        ScrambleArchiveBytes(&archive->header, HeaderPrefixSize, 0, &archive->key);
        if (archive->header.magic != ArchiveMagic) {
            memset(archive, 0, sizeof *archive);
            return -1;
        }
    }

    ScrambleArchiveBytes(bytes, imageSize, 0, &archive->key);
    bool valid = imageSize >= ArchiveHeaderSizeV0;
    if (valid) {
        memcpy(&archive->header, bytes, ArchiveHeaderSizeV0);
        valid = archive->header.magic == ArchiveMagic && archive->header.version <= ArchiveMaxVersion;
    }
    if (valid && archive->header.version == 4) {
        valid = imageSize >= ArchiveHeaderSizeV4;
        if (valid)
            archive->header.codePage = LoadU32(bytes + 24);
    }
    if (valid) {
        archive->charCodeType = archive->header.version == 4 ? CharCodeTypeFromCodePage(archive->header.codePage) : 0;
        valid = RangeInside(archive->header.tableOffset, archive->header.tableSize, imageSize);
    }
    if (valid) {
        archive->imageSize = imageSize;
        archive->memoryMode = 1;
        SetTablePointers(archive, bytes + archive->header.tableOffset);
        valid = CheckTables(archive) == ArchiveError::None;
    }
    if (!valid) {
        ScrambleArchiveBytes(bytes, imageSize, 0, &archive->key);
        memset(archive, 0, sizeof *archive);
        return -1;
    }
    archive->image = bytes;
    archive->callerImage = 1;
    archive->sourceSize = imageSize;
    return 0;
}

int CloseArchive(Archive* archive)
{
    if (IsClosed(archive))
        return 0;
    if (archive->memoryMode) {
        if (archive->callerImage)
            ScrambleArchiveBytes(archive->image, archive->imageSize, 0, &archive->key);
    } else {
        KitFileClose(archive->sourceFile);
        KitFree(archive->tableBlock);
    }
    memset(archive, 0, sizeof *archive);
    return 0;
}

void* GetArchiveImage(Archive* archive)
{
    return archive->memoryMode ? archive->image : nullptr;
}

// ---- Names and lookups ----

int MakeArchiveName(Archive* archive, const char* text, ArchiveName* name, int* consumed)
{
    size_t length;
    FormName(archive->charCodeType, reinterpret_cast<const uint8_t*>(text), true, name, &length);
    if (consumed)
        *consumed = static_cast<int>(length);
    return 0;
}

int ChangeArchiveDirectory(Archive* archive, const char* path, ArchiveName* lastName)
{
    bool failedAtEnd;
    return WalkDirectories(archive, path, lastName, &failedAtEnd);
}

const ArchiveFileEntry* FindArchiveEntry(Archive* archive, const char* path)
{
    ArchiveDirectory* remembered = archive->currentDirectory;
    ArchiveName name;
    const ArchiveFileEntry* entry = nullptr;

    if (!HasArchiveSeparator(KitCharCodeType(), path)) {
        MakeArchiveName(archive, path, &name, nullptr);
        entry = FindInCurrentDirectory(archive, &name, false);
    } else {
        bool failedAtEnd;
        // A walk that succeeds named a directory; one that fails before the
        // last component means a directory on the way is missing.
        if (WalkDirectories(archive, path, &name, &failedAtEnd) != 0 && failedAtEnd)
            entry = FindInCurrentDirectory(archive, &name, false);
    }

    archive->currentDirectory = remembered;
    return entry;
}

int GetArchiveEntryLocation(Archive* archive, const char* path, uint64_t* offset, uint32_t* size)
{
    const ArchiveFileEntry* entry = FindArchiveEntry(archive, path);
    if (entry == nullptr)
        return -1;
    if (offset)
        *offset = static_cast<uint64_t>(archive->header.dataStart) + entry->dataOffset;
    if (size)
        *size = entry->size;
    return 0;
}

// ---- Reasons ----

const char* ArchiveErrorText(ArchiveError error)
{
    static_assert(ArchiveMaxFolderDepth == 256 && ArchiveNameMaxLength == 1023, "the texts below name the limits");
    switch (error) {
    case ArchiveError::None:
        return "no fault";
    case ArchiveError::CannotOpenFile:
        return "cannot open the file";
    case ArchiveError::NotAnArchive:
        return "not an archive this key opens";
    case ArchiveError::VersionTooNew:
        return "format version above 4";
    case ArchiveError::TableOutsideFile:
        return "the table block lies outside the file";
    case ArchiveError::TablesOutsideBlock:
        return "the tables point outside the table block";
    case ArchiveError::FoldersNotATree:
        return "the folders do not form a tree";
    case ArchiveError::EntryListedTwice:
        return "an entry is listed twice (by two folders or overlapping runs)";
    case ArchiveError::FoldersTooDeep:
        return "folders nest deeper than 256 levels";
    case ArchiveError::NameNotAsWritten:
        return "a name record's upper-case copy, word count or checksum differs from its name as written";
    case ArchiveError::NameTooLong:
        return "a name is longer than the 1023 bytes a lookup can match";
    case ArchiveError::OutOfMemory:
        return "out of memory";
    case ArchiveError::DataOutsideFile:
        return "data lies outside the archive file";
    case ArchiveError::ReadFailed:
        return "the archive file could not be read";
    case ArchiveError::BlockShorterThanHeader:
        return "compressed block shorter than its header";
    case ArchiveError::SizeBeyondBlock:
        return "size too large for its compressed block";
    case ArchiveError::DecodedSizeDiffers:
        return "compressed block decodes to another size";
    case ArchiveError::BlockSizeBeyondStored:
        return "compressed block longer than its stored size";
    case ArchiveError::BlockDamaged:
        return "compressed block is damaged";
    }
    // Only a value cast from outside the enumeration gets here.
    abort();
}

// ---- Walking the tables ----

const ArchiveDirectory* ArchiveRootDirectory(const Archive* archive)
{
    return reinterpret_cast<const ArchiveDirectory*>(archive->directoryTable);
}

const ArchiveFileEntry* ArchiveEntryAt(const Archive* archive, const ArchiveDirectory* directory, uint32_t index)
{
    return reinterpret_cast<const ArchiveFileEntry*>(archive->fileTable + directory->firstEntryOffset +
                                                     static_cast<uint64_t>(index) * ArchiveEntrySize(archive));
}

const ArchiveDirectory* ArchiveSubdirectory(const Archive* archive, const ArchiveFileEntry* directoryEntry)
{
    return reinterpret_cast<const ArchiveDirectory*>(archive->directoryTable + directoryEntry->dataOffset);
}

const char* ArchiveEntryName(const Archive* archive, const ArchiveFileEntry* entry, size_t* length)
{
    const uint8_t* record = archive->nameTable + entry->nameOffset;
    size_t wordBytes = 4 * size_t {LoadU16(record)};
    const char* written = reinterpret_cast<const char*>(record + NameRecordHeaderSize + wordBytes);
    // A damaged record need not hold a zero byte in its words.
    *length = strnlen(written, wordBytes);
    return written;
}

bool IsArchiveEntryCompressed(const Archive* archive, const ArchiveFileEntry* entry)
{
    // Entries of versions 0 and 1 have no compressedSize field to read.
    return archive->header.version >= 2 && entry->compressedSize != ArchiveNotCompressed;
}

// ---- Reading whole entries ----

namespace {

uint64_t EntryDataStart(const Archive* archive, const ArchiveFileEntry* entry)
{
    return uint64_t {archive->header.dataStart} + entry->dataOffset;
}

uint32_t StoredBytes(const Archive* archive, const ArchiveFileEntry* entry)
{
    return IsArchiveEntryCompressed(archive, entry) ? entry->compressedSize : entry->size;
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
    if (blockBytes < ArchiveBlockHeaderSize)
        return ArchiveError::BlockShorterThanHeader;
    if (entry->size > ArchiveDecodeBound(blockBytes))
        return ArchiveError::SizeBeyondBlock;
    auto* block = static_cast<uint8_t*>(KitAlloc(blockBytes));
    if (block == nullptr)
        return ArchiveError::OutOfMemory;
    ArchiveError error = ArchiveError::None;
    if (!ReadSource(archive, EntryDataStart(archive, entry), block, blockBytes))
        error = ArchiveError::ReadFailed;
    // The block's own header must agree with the entry before the size is allocated.
    else if (LoadU32(block) != entry->size)
        error = ArchiveError::DecodedSizeDiffers;
    else if (LoadU32(block + 4) < ArchiveBlockHeaderSize)
        error = ArchiveError::BlockShorterThanHeader;
    else if (LoadU32(block + 4) > blockBytes)
        error = ArchiveError::BlockSizeBeyondStored;
    uint8_t* expanded = nullptr;
    if (error == ArchiveError::None) {
        expanded = static_cast<uint8_t*>(KitAlloc(entry->size));
        if (expanded == nullptr)
            error = ArchiveError::OutOfMemory;
        else if (ArchiveDecodeChecked(block, blockBytes, expanded, entry->size) != 0)
            error = ArchiveError::BlockDamaged;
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
    if (!RangeInside(EntryDataStart(archive, entry), StoredBytes(archive, entry), archive->sourceSize))
        return ArchiveError::DataOutsideFile;
    return ArchiveError::None;
}

ArchiveError ReadArchiveEntry(const Archive* archive, const ArchiveFileEntry* entry, uint8_t** contents)
{
    *contents = nullptr;
    ArchiveError error = CheckArchiveEntryData(archive, entry);
    if (error != ArchiveError::None)
        return error;
    if (IsArchiveEntryCompressed(archive, entry))
        return ReadCompressedEntry(archive, entry, contents);
    auto* stored = static_cast<uint8_t*>(KitAlloc(entry->size));
    if (stored == nullptr)
        return ArchiveError::OutOfMemory;
    if (!ReadSource(archive, EntryDataStart(archive, entry), stored, entry->size)) {
        KitFree(stored);
        return ArchiveError::ReadFailed;
    }
    *contents = stored;
    return ArchiveError::None;
}
