// The Archive object: opening an archive from a file or a memory image (one
// opener over either source), closing it, names and lead-byte rules, its
// current directory, the lookup of paths and walking its tables. The table
// checks are in table_check.cpp, the reading of entries in entry_read.cpp.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "archive/archive_internal.h"
#include "archive/records.h"
#include "kit/code_page.h"

static_assert(std::endian::native == std::endian::little, "archive records are read in place as little-endian");

namespace {

constexpr size_t HeaderPrefixSize = 8;  // magic, version, tableSize: enough to test the key

bool IsSeparator(uint8_t byte)
{
    return byte == '\\' || byte == '/';
}

bool IsClosed(const Archive* archive)
{
    return archive->sourceFile == 0 && archive->image == nullptr;
}

void SetTablePointers(Archive* archive, uint8_t* tableBlock)
{
    archive->tableBlock = tableBlock;
    archive->nameTable = tableBlock;
    archive->fileTable = tableBlock + archive->header.fileTableOffset;
    archive->directoryTable = tableBlock + archive->header.directoryTableOffset;
    archive->currentDirectory = reinterpret_cast<ArchiveDirectory*>(archive->directoryTable);
}

// ---- Opening ----

// Where an archive's bytes come from while it is opened: a kit file, or the
// caller's image, still scrambled until its tables are about to be checked.
struct ByteSource {
    int file;        // 0: the image
    uint8_t* image;  // the caller's image
    uint64_t size;   // bytes in the file or the image
};

// Copies count bytes at offset into buffer, unscrambled with the archive's
// key; false when the source does not hold them all.
bool ReadUnscrambled(const ByteSource& source, uint64_t offset, void* buffer, size_t count, const ArchiveKey& key)
{
    if (!RangeInside(offset, count, source.size)) {
        return false;
    }
    if (source.file == 0) {
        memcpy(buffer, source.image + offset, count);
        ScrambleArchiveBytes(buffer, count, offset, &key);
        return true;
    }
    return KitFileSeek(source.file, static_cast<int64_t>(offset), 0) == 0 &&
           ReadArchiveBytes(source.file, buffer, count, &key) == 0;
}

// Takes the key that makes the magic read: the one derived from the key
// string, else the fallback key. The header's first bytes are read with it.
bool ProbeKey(const ByteSource& source, const char* keyString, Archive* archive)
{
    MakeArchiveKey(keyString, &archive->key);
    if (ReadUnscrambled(source, 0, &archive->header, HeaderPrefixSize, archive->key) &&
        archive->header.magic == ArchiveMagic) {
        return true;
    }
    MakeFallbackArchiveKey(&archive->key);
    return ReadUnscrambled(source, 0, &archive->header, HeaderPrefixSize, archive->key) &&
           archive->header.magic == ArchiveMagic;
}

// Reads and checks the header and the tables. From a file the table block is
// read into a block of the archive's own; an image is unscrambled in place
// (archive->image set) and its tables are checked where they lie.
ArchiveError ReadAndCheck(Archive* archive, const ByteSource& source, const char* keyString)
{
    if (!ProbeKey(source, keyString, archive)) {
        return ArchiveError::NotAnArchive;
    }
    ArchiveHeader& header = archive->header;
    if (header.version > ArchiveMaxVersion) {
        return ArchiveError::VersionTooNew;
    }
    size_t headerSize = header.version == 4 ? ArchiveHeaderSizeV4 : ArchiveHeaderSizeV0;
    if (!ReadUnscrambled(source, HeaderPrefixSize, reinterpret_cast<uint8_t*>(&header) + HeaderPrefixSize,
                         headerSize - HeaderPrefixSize, archive->key)) {
        return ArchiveError::NotAnArchive;
    }
    archive->charCodeType = header.version == 4 ? CharCodeTypeFromCodePage(header.codePage) : 0;
    if (!RangeInside(header.tableOffset, header.tableSize, source.size)) {
        return ArchiveError::TableOutsideFile;
    }

    uint8_t* tableBlock;
    if (source.file != 0) {
        tableBlock = static_cast<uint8_t*>(KitAlloc(header.tableSize ? header.tableSize : 1));
        if (tableBlock == nullptr) {
            return ArchiveError::OutOfMemory;
        }
        archive->tableBlock = tableBlock;
        if (!ReadUnscrambled(source, header.tableOffset, tableBlock, header.tableSize, archive->key)) {
            return ArchiveError::ReadFailed;
        }
    } else {
        ScrambleArchiveBytes(source.image, source.size, 0, &archive->key);
        archive->image = source.image;
        tableBlock = source.image + header.tableOffset;
    }
    SetTablePointers(archive, tableBlock);
    archive->sourceSize = source.size;
    return CheckTables(archive);
}

// The one opener, over a file or an image; always tells why it failed. On
// failure the file is closed, an image scrambled back as it was, and the
// archive left closed.
ArchiveError OpenArchiveSource(Archive* archive, const ByteSource& source, const char* keyString)
{
    memset(&archive->header, 0, sizeof archive->header);
    ArchiveError error = ReadAndCheck(archive, source, keyString);
    if (error != ArchiveError::None) {
        if (source.file != 0) {
            KitFree(archive->tableBlock);
            KitFileClose(source.file);
        } else if (archive->image != nullptr) {
            ScrambleArchiveBytes(source.image, source.size, 0, &archive->key);
        }
        memset(archive, 0, sizeof *archive);
        return error;
    }
    if (source.file != 0) {
        archive->sourceFile = source.file;
    } else {
        archive->imageSize = static_cast<size_t>(source.size);
        archive->memoryMode = 1;
        archive->callerImage = 1;
    }
    return ArchiveError::None;
}

}  // namespace

// ---- Names and directories ----

size_t UpperCaseArchiveName(int charCodeType, const char* name, size_t length, char* upper)
{
    size_t i = 0;
    while (i < length) {
        const uint8_t byte = static_cast<uint8_t>(name[i]);
        if (IsLeadByte(charCodeType, byte) && i + 1 < length && name[i + 1] != 0) {
            // Both bytes of a two-byte character stay as they are.
            upper[i] = name[i];
            upper[i + 1] = name[i + 1];
            i += 2;
        } else {
            upper[i] = KitAsciiUpper(name[i]);
            i++;
        }
    }
    return i;
}

void FormName(int charCodeType, const uint8_t* text, bool stopAtSeparator, ArchiveName* name, size_t* consumed)
{
    // The component's length: to its end, or to a separator where a character begins.
    size_t length = 0;
    while (text[length] != 0 && !(stopAtSeparator && IsSeparator(text[length]))) {
        length += IsLeadByte(charCodeType, text[length]) && text[length + 1] != 0 ? 2 : 1;
    }
    *consumed = length;
    uint32_t checksum = 0;
    if (length > ArchiveNameMaxLength) {
        // Longer than the form holds: mark it so that it names nothing.
        for (size_t i = 0; i < length; ++i) {
            const bool pair = IsLeadByte(charCodeType, text[i]) && i + 1 < length;
            checksum += pair ? text[i] + text[i + 1] : static_cast<uint8_t>(KitAsciiUpper(static_cast<char>(text[i])));
            i += pair ? 1 : 0;
        }
        name->checksum = static_cast<uint16_t>(checksum);
        name->wordCount = 0;
        return;
    }
    UpperCaseArchiveName(charCodeType, reinterpret_cast<const char*>(text), length,
                         reinterpret_cast<char*>(name->upperName));
    for (size_t i = 0; i < length; ++i) {
        checksum += name->upperName[i];
    }
    size_t words = length / 4 + 1;
    memset(name->upperName + length, 0, words * 4 - length);
    name->checksum = static_cast<uint16_t>(checksum);
    name->wordCount = static_cast<uint16_t>(words);
}

bool NamesEqual(const uint8_t* record, const ArchiveName* name)
{
    // A form of an over-long component (word count 0) names nothing.
    if (name->wordCount == 0) {
        return false;
    }
    return LoadU16(record) == name->wordCount && LoadU16(record + 2) == name->checksum &&
           memcmp(record + NameRecordHeaderSize, name->upperName, name->wordCount * 4u) == 0;
}

namespace {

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
        if (isDirectory == wantDirectory && NamesEqual(archive->nameTable + entry->nameOffset, name)) {
            return entry;
        }
    }
    return nullptr;
}

int StepIntoDirectory(Archive* archive, const ArchiveName* name)
{
    const ArchiveFileEntry* entry = FindInCurrentDirectory(archive, name, true);
    if (entry == nullptr) {
        return -1;
    }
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

    if (strcmp(path, ".") == 0) {
        return 0;
    }
    if (strcmp(path, "\\") == 0 || strcmp(path, "/") == 0) {
        archive->currentDirectory = reinterpret_cast<ArchiveDirectory*>(archive->directoryTable);
        return 0;
    }
    if (strcmp(path, "..") == 0) {
        uint32_t parent = archive->currentDirectory->parentOffset;
        if (parent == ArchiveNoParent) {
            return -1;
        }
        archive->currentDirectory = reinterpret_cast<ArchiveDirectory*>(archive->directoryTable + parent);
        return 0;
    }
    if (!HasArchiveSeparator(archive->charCodeType, path)) {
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
        if (*p == 0 || (IsSeparator(static_cast<uint8_t>(*p)) && p[1] == 0)) {
            return 0;
        }
        p++;
    }
}

}  // namespace

// ---- Lead-byte rules ----

uint32_t ArchiveCodePage(const Archive* archive)
{
    return archive->header.version == 4 && archive->header.codePage != 0 ? archive->header.codePage : 932;
}

bool ArchivePathFromHost(const Archive* archive, const char* hostPath, char* path, size_t capacity)
{
    size_t length = strnlen(hostPath, capacity);
    if (length >= capacity) {
        return false;
    }
    // ASCII is the same in every code page an archive names; most paths are
    // ASCII and need no conversion, nor any allocation.
    bool ascii = true;
    for (size_t i = 0; i < length; ++i) {
        ascii = ascii && static_cast<uint8_t>(hostPath[i]) < 0x80;
    }
    if (ascii) {
        memcpy(path, hostPath, length + 1);
        return true;
    }
    std::string converted;
    if (!KitTextToCodePage(ArchiveCodePage(archive), std::string(hostPath, length), &converted) ||
        converted.size() >= capacity) {
        return false;
    }
    memcpy(path, converted.c_str(), converted.size() + 1);
    return true;
}

bool ArchiveNameToHost(const Archive* archive, const ArchiveFileEntry* entry, std::string* hostName)
{
    size_t length;
    const char* name = ArchiveEntryName(archive, entry, &length);
    return KitTextFromCodePage(ArchiveCodePage(archive), std::string(name, length), hostName);
}

const ArchiveFileEntry* FindArchiveEntryFromHost(Archive* archive, const char* hostPath)
{
    char path[ArchiveHostPathMax];
    if (!ArchivePathFromHost(archive, hostPath, path, sizeof path)) {
        return nullptr;
    }
    return FindArchiveEntry(archive, path);
}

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
    case 65001:
        return CharCodeUtf8;
    default:
        return 0;
    }
}

int IsLeadByte(int charCodeType, uint8_t byte)
{
    // UTF-8 keeps every byte of a longer character at 0x80 or above: no
    // separator or letter can hide in one, and none needs skipping.
    if (charCodeType == CharCodeUtf8) {
        return 0;
    }
    if (charCodeType >= 2 && charCodeType <= 4) {
        return byte >= 0x80;
    }
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool HasArchiveSeparator(int charCodeType, const char* text)
{
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; p++) {
        if (IsLeadByte(charCodeType, *p)) {
            if (p[1] == 0) {
                break;
            }
            p++;
        } else if (IsSeparator(*p)) {
            return true;
        }
    }
    return false;
}

uint32_t ArchiveEntrySize(const Archive* archive)
{
    return archive->header.version < ArchiveCompressingVersion ? ArchiveEntrySizeV0 : ArchiveEntrySizeV2;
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
    if (!IsClosed(archive)) {
        return -1;
    }
    int file = KitFileOpen(path);
    if (file == 0) {
        return -1;
    }
    int64_t fileSize = KitFileSize(file);
    if (fileSize < 0) {
        KitFileClose(file);
        return -1;
    }
    error = OpenArchiveSource(archive, ByteSource {file, nullptr, static_cast<uint64_t>(fileSize)}, keyString);
    return error == ArchiveError::None ? 0 : -1;
}

int OpenArchiveMemory(Archive* archive, void* image, size_t imageSize, const char* keyString)
{
    return OpenArchiveMemoryWithReason(archive, image, imageSize, keyString, nullptr);
}

int OpenArchiveMemoryWithReason(Archive* archive, void* image, size_t imageSize, const char* keyString,
                                ArchiveError* reason)
{
    ArchiveError scratch;
    ArchiveError& error = reason ? *reason : scratch;
    error = ArchiveError::CannotOpenFile;
    if (!IsClosed(archive) || image == nullptr) {
        return -1;
    }
    error = OpenArchiveSource(archive, ByteSource {0, static_cast<uint8_t*>(image), imageSize}, keyString);
    return error == ArchiveError::None ? 0 : -1;
}

int CloseArchive(Archive* archive)
{
    if (IsClosed(archive)) {
        return 0;
    }
    if (archive->memoryMode) {
        if (archive->callerImage) {
            ScrambleArchiveBytes(archive->image, archive->imageSize, 0, &archive->key);
        }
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
    if (consumed) {
        *consumed = static_cast<int>(length);
    }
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

    if (!HasArchiveSeparator(archive->charCodeType, path)) {
        MakeArchiveName(archive, path, &name, nullptr);
        entry = FindInCurrentDirectory(archive, &name, false);
    } else {
        bool failedAtEnd;
        // A walk that succeeds named a directory; one that fails before the
        // last component means a directory on the way is missing.
        if (WalkDirectories(archive, path, &name, &failedAtEnd) != 0 && failedAtEnd) {
            entry = FindInCurrentDirectory(archive, &name, false);
        }
    }

    archive->currentDirectory = remembered;
    return entry;
}

int GetArchiveEntryLocation(Archive* archive, const char* path, uint64_t* offset, uint32_t* size)
{
    const ArchiveFileEntry* entry = FindArchiveEntry(archive, path);
    if (entry == nullptr) {
        return -1;
    }
    if (offset) {
        *offset = EntryDataStart(archive, entry);
    }
    if (size) {
        *size = entry->size;
    }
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
    case ArchiveError::NoSuchEntry:
        return "no such file in the archive";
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
