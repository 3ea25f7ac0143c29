// Torvalen asset archive: the archive file format and Archive object, the
// block decoder, the key and scrambler, and the settings of the folder layer
// that serves files inside archives through the kit's streams (its records
// and operations are in archive/archive_internal.h).
// The archive code reaches the OS only through the kit (kit/kit.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/kit.h"

// ---- Format constants ----
constexpr uint16_t ArchiveMagic = 0x5844;  // "DX"
constexpr uint16_t ArchiveMaxVersion = 4;
constexpr uint32_t ArchiveHeaderSizeV0 = 24;  // versions 0..3
constexpr uint32_t ArchiveHeaderSizeV4 = 28;
constexpr uint32_t ArchiveEntrySizeV0 = 40;  // versions 0 and 1
constexpr uint32_t ArchiveEntrySizeV2 = 44;  // versions 2..4
constexpr uint32_t ArchiveDirectorySize = 16;
constexpr uint32_t ArchiveBlockHeaderSize = 9;  // decodedSize, blockSize, escape byte
constexpr uint32_t ArchiveNoParent = 0xFFFFFFFF;
constexpr uint32_t ArchiveAttributeDirectory = 0x10;
constexpr int ArchiveKeySize = 12;
constexpr int ArchiveNameMaxBytes = 1024;  // comparison form, words included
// The longest name a lookup can match (its form keeps one zero byte after
// it): longer names are refused at opening.
constexpr int ArchiveNameMaxLength = ArchiveNameMaxBytes - 1;

// ---- How a file's bytes are kept ----
// Versions from ArchiveCompressingVersion on record it in each entry's
// compressedSize: ArchiveNotCompressed for a stored file, the size of its
// block for a compressed one. Earlier versions have no such field and store
// every file.
enum class ArchiveStorage : uint8_t {
    Stored,      // size bytes as they are
    Compressed,  // one block of compressedSize bytes that decodes to size bytes
};
constexpr uint16_t ArchiveCompressingVersion = 2;
constexpr uint32_t ArchiveNotCompressed = 0xFFFFFFFF;

// ---- Records as stored (little-endian, unscrambled) ----
#pragma pack(push, 1)
struct ArchiveHeader {
    uint16_t magic;
    uint16_t version;
    uint32_t tableSize;
    uint32_t dataStart;
    uint32_t tableOffset;
    uint32_t fileTableOffset;
    uint32_t directoryTableOffset;
    uint32_t codePage;  // version 4 only; 0 otherwise
};
struct ArchiveFileEntry {
    uint32_t nameOffset;
    uint32_t attributes;
    uint64_t creationTime;
    uint64_t lastAccessTime;
    uint64_t lastWriteTime;
    uint32_t dataOffset;
    uint32_t size;
    uint32_t compressedSize;  // versions 2..4 only
};
struct ArchiveDirectory {
    uint32_t entryOffset;
    uint32_t parentOffset;
    uint32_t entryCount;
    uint32_t firstEntryOffset;
};
#pragma pack(pop)
static_assert(sizeof(ArchiveHeader) == 28);
static_assert(sizeof(ArchiveFileEntry) == 44);
static_assert(sizeof(ArchiveDirectory) == 16);

// ---- Names ----
struct ArchiveName {
    uint16_t wordCount;  // 0: component too long for the form; names nothing
    uint16_t checksum;
    uint8_t upperName[ArchiveNameMaxBytes];  // upper-cased, zero-padded to whole words
};

// ---- Key ----
struct ArchiveKey {
    uint8_t bytes[ArchiveKeySize];
};

// ---- The open archive ----
struct Archive {
    ArchiveHeader header;
    int charCodeType;
    int sourceFile;  // stream mode: the kit file; 0 when closed
    uint8_t* image;  // memory mode: the caller's image
    uint8_t* tableBlock;
    uint8_t* fileTable;
    uint8_t* directoryTable;
    uint8_t* nameTable;
    ArchiveDirectory* currentDirectory;
    ArchiveKey key;
    int memoryMode;
    int callerImage;
    size_t imageSize;
    uint64_t sourceSize;  // bytes in the file or image, for bounds checks
};

// Lead-byte rules shared by archive names and the kit's own character set:
// 0 and 1 the Shift-JIS rule, 2 to 4 the high-bit rule, CharCodeUtf8 (code
// page 65001, and the host's own text) no two-byte characters at all.
int CharCodeTypeFromCodePage(uint32_t codePage);
int IsLeadByte(int charCodeType, uint8_t byte);

// ---- Why an archive or an entry is refused ----
// Folders nest at most this deep below the root: a path inside an archive
// holds at most this many folder names. Deeper archives are refused at opening.
constexpr int ArchiveMaxFolderDepth = 256;
enum class ArchiveError : uint8_t {
    None,
    // Opening
    CannotOpenFile,
    NotAnArchive,  // the magic reads under neither key, or the header is cut short
    VersionTooNew,
    TableOutsideFile,
    TablesOutsideBlock,  // a record, a run of entries or a name record outside the table block
    FoldersNotATree,     // a folder record reached twice, the root as a child, or a parent link to no folder
    EntryListedTwice,    // one file-table entry in two folders, or overlapping runs of entries
    FoldersTooDeep,
    NameNotAsWritten,  // a name record's upper-case copy, word count or checksum is not what its written name gives
    NameTooLong,       // longer than ArchiveNameMaxLength: no lookup could find it
    OutOfMemory,
    // Reading an entry
    NoSuchEntry,  // no file of that path, or the path has no form in the archive's code page
    DataOutsideFile,
    ReadFailed,
    BlockShorterThanHeader,
    SizeBeyondBlock,  // more than the block could decode to: nothing is allocated for it
    DecodedSizeDiffers,
    BlockSizeBeyondStored,
    BlockDamaged,
};
// A short English text for messages, without a final full stop.
const char* ArchiveErrorText(ArchiveError error);

// ---- Archive object ----
int OpenArchiveFile(Archive* archive, const char* path, const char* keyString);
// As OpenArchiveFile, and on failure tells why in *reason (when not nullptr).
int OpenArchiveFileWithReason(Archive* archive, const char* path, const char* keyString, ArchiveError* reason);
int OpenArchiveMemory(Archive* archive, void* image, size_t imageSize, const char* keyString);
int OpenArchiveMemoryWithReason(Archive* archive, void* image, size_t imageSize, const char* keyString,
                                ArchiveError* reason);
int CloseArchive(Archive* archive);
void* GetArchiveImage(Archive* archive);
int ChangeArchiveDirectory(Archive* archive, const char* path, ArchiveName* lastName);
const ArchiveFileEntry* FindArchiveEntry(Archive* archive, const char* path);
int GetArchiveEntryLocation(Archive* archive, const char* path, uint64_t* offset, uint32_t* size);
int MakeArchiveName(Archive* archive, const char* text, ArchiveName* name, int* consumed);
uint32_t ArchiveEntrySize(const Archive* archive);

// ---- Names between the host and the archive ----
// Paths and names on the host are UTF-8; an archive's are in its code page.
// The code page of the archive's names: version 4's own, else 932.
uint32_t ArchiveCodePage(const Archive* archive);
// The longest host path a lookup converts, terminator included.
constexpr size_t ArchiveHostPathMax = 4096;
// A host path in the archive's code page, into path (capacity bytes); false
// when a character has no form there or it does not fit.
bool ArchivePathFromHost(const Archive* archive, const char* hostPath, char* path, size_t capacity);
// The entry's name as the host writes it; false when it is no valid text of
// the archive's code page.
bool ArchiveNameToHost(const Archive* archive, const ArchiveFileEntry* entry, std::string* hostName);
// FindArchiveEntry with a host path: none when it has no form in the code page.
const ArchiveFileEntry* FindArchiveEntryFromHost(Archive* archive, const char* hostPath);

// ---- Walking the tables and reading whole entries ----
// The open checked every table, so these read them as they are.
const ArchiveDirectory* ArchiveRootDirectory(const Archive* archive);
const ArchiveFileEntry* ArchiveEntryAt(const Archive* archive, const ArchiveDirectory* directory, uint32_t index);
const ArchiveDirectory* ArchiveSubdirectory(const Archive* archive, const ArchiveFileEntry* directoryEntry);
// The entry's name as written, letter case kept: *length bytes, up to its
// first zero byte and never past its record (so not always terminated).
const char* ArchiveEntryName(const Archive* archive, const ArchiveFileEntry* entry, size_t* length);
ArchiveStorage ArchiveEntryStorage(const Archive* archive, const ArchiveFileEntry* entry);
// The archive's name rule: upper-cases ASCII a-z outside two-byte characters
// (by the lead-byte rule of charCodeType), length bytes of name into upper;
// returns length. Lookups, the reader's checks and the writer all use it.
size_t UpperCaseArchiveName(int charCodeType, const char* name, size_t length, char* upper);
// True when text holds "\" or "/" where a character begins, by the lead-byte rule of charCodeType.
bool HasArchiveSeparator(int charCodeType, const char* text);
// Whether the entry's stored bytes (its block, when compressed) lie inside the archive.
ArchiveError CheckArchiveEntryData(const Archive* archive, const ArchiveFileEntry* entry);
// Reads a file entry's whole contents, expanded when compressed, into a block
// from KitAlloc that the caller releases with KitFree (an empty entry gets a
// block too). Every bound is checked before anything is allocated for it; on
// failure *contents is nullptr.
ArchiveError ReadArchiveEntry(const Archive* archive, const ArchiveFileEntry* entry, uint8_t** contents);

// ---- Decoder ----
// Expands one compressed block; returns its decodedSize. With destination
// nullptr only the size is reported. Neither reads past the block's
// blockSize nor writes past decodedSize; a malformed block stops decoding.
// ArchiveDecodeChecked also bounds the block and destination by the byte
// counts given and returns 0 only when the block decodes to exactly
// decodedSize bytes, -1 otherwise.
uint32_t ArchiveDecode(const void* block, void* destination);
int ArchiveDecodeChecked(const void* block, size_t blockBytes, void* destination, size_t destinationBytes);
// The most bytes a block of blockBytes bytes can decode to: a decodedSize
// above it is a lie that no buffer needs to be allocated for.
uint64_t ArchiveDecodeBound(size_t blockBytes);

// ---- Key derivation and scrambling ----
void MakeArchiveKey(const char* keyString, ArchiveKey* key);
void MakeFallbackArchiveKey(ArchiveKey* key);
void ScrambleArchiveBytes(void* buffer, size_t count, uint64_t offset, const ArchiveKey* key);
// Reads count bytes at the file's position and unscrambles them; 0 when all
// arrived, -1 when fewer did (the missing bytes are zeroed).
int ReadArchiveBytes(int file, void* buffer, size_t count, const ArchiveKey* key);

// ---- Folder layer ----
// While archive mode is on (it is from the start), an archive file stands in
// for a leading folder of every path the kit opens: "data/graphics/title.png"
// is read from data.dat when that file exists, else from the loose file.
constexpr int ArchiveExtensionMax = 63;  // characters, without the dot
constexpr int ArchiveKeyStringMax = 12;  // characters kept of a key string
int SetUseArchiveFlag(int flag);
int SetArchiveExtension(const char* extension);                // nullptr or empty: "DOZ"
int SetArchiveKeyString(const char* keyString);                // nullptr or empty: archives open with no key string
int InstallStreamFunctions(const StreamFunctionTable* table);  // nullptr: the default set of the mode
// Plugs the layer into the kit: its set is installed at once, and InitKit
// and EndKit carry out its duties. Called by a program before InitKit.
int ArchiveLayerRegister();
// Closes every open archive that no open file refers to.
int ReleaseUnusedArchives();
