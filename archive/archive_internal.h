// The archive library's own records and operations, shared by its modules
// (the Archive object's rooms, the folder layer, the file handles) and
// reached by its tests, benchmarks and fuzzers. Programs use archive/archive.h.
#pragma once

#include <cstdint>
#include <mutex>

#include "archive/archive.h"

// ---- Shared by the Archive object's rooms ----
// (archive_file.cpp, table_check.cpp, entry_read.cpp)

// The comparison form of a name's bytes up to its zero byte, and up to its
// first separator when stopAtSeparator: the upper-casing, word count and
// checksum that every lookup makes of a path component. The text must hold a
// zero byte where the form ends at the latest. *consumed: the bytes taken.
void FormName(int charCodeType, const uint8_t* text, bool stopAtSeparator, ArchiveName* name, size_t* consumed);
// Whether a name record (as stored) and a comparison form are equal.
bool NamesEqual(const uint8_t* record, const ArchiveName* name);
// Checks every table of a freshly read archive (table_check.cpp says what).
ArchiveError CheckTables(Archive* archive);

constexpr int ArchivePathMax = 256;  // full paths: 255 bytes plus terminator
constexpr int CurrentDirectoryMax = KitCurrentDirectoryMax;

// Held by every operation on the layer's settings and tables: the mixer's
// thread reaches them through the kit's streams. Callers never hold it.
std::recursive_mutex& ArchiveLayerLock();

// ---- Settings and the switch between default sets ----
struct ArchiveLayerSettings {
    bool archiveMode;                         // on at program start
    char extension[ArchiveExtensionMax + 1];  // empty: "DOZ"
    int extensionLength;
    char keyString[ArchiveKeyStringMax + 1];
    int keyStringSet;  // 0: archives open with no key string
};
ArchiveLayerSettings ArchiveLayerCurrentSettings();

// ---- Paths and the shared archive table ----
constexpr int MaxSharedArchives = 512;
struct SharedArchive {
    int referenceCount;
    Archive archive;
    char path[ArchivePathMax];
};
// Full paths: absolute, upper-cased, "\" between components, led by the
// drive on a host with drives ("C:\PLAY\DATA\TITLE.PNG"), by an empty drive
// for the root elsewhere ("\PLAY\DATA\TITLE.PNG"). -1 when it would pass 255 bytes.
int MakeFullPath(const char* path, char* fullPath);  // fullPath: ArchivePathMax bytes
// MakeFullPath's rules as a function of strings: the current directory given,
// drives (and network paths "\\\\server\\share") as on Windows or not.
int MakeFullPathFrom(const char* currentDirectory, const char* path, bool drives, char* fullPath);
// Where the candidate walk of a full path reads its first component: the
// drive itself ("C:") or a share's server on a host with drives, the first
// folder below the root otherwise.
int ArchiveCandidateStart(const char* fullPath, bool drives);
// 0 with one reference taken; -1 when no archive stands for a leading folder;
// ResolveTooLong when the path cannot be made full (the open then fails
// instead of trying a plain file). archivePath and innerPath: ArchivePathMax bytes or nullptr.
constexpr int ResolveTooLong = -2;
int ResolveArchivePath(const char* path, int* slot, char* archivePath, char* innerPath);
// Path text as the layer reads it: "\" and "/" separate, and a lead byte of
// the kit's character set takes the byte after it along.
bool LayerIsSeparator(char c);
bool LayerLeadsTwoBytes(const char* text);
// Copies source, cut to ArchivePathMax - 1 bytes, into destination
// (ArchivePathMax bytes); does nothing when destination is nullptr.
void LayerCopyPath(char* destination, const char* source);
int AcquireArchive(int slotHint, const char* archivePath);  // slotHint -1: none
int ReleaseArchiveReference(int slot);
Archive* ArchiveOfSlot(int slot);  // the open archive of an occupied slot, else nullptr

// The archive set's directory and find operations.
int ArchiveLayerChangeDir(const char* path);
int ArchiveLayerGetDir(char* buffer);
constexpr int MaxFinds = 64;  // finds open at once; handles 1 to 64, as the kit numbers its own
int ArchiveLayerFindFirst(const char* pattern, KitFindData* out);
int ArchiveLayerFindNext(int find, KitFindData* out);
int ArchiveLayerFindClose(int find);

// The layer's duties, run by InitKit and EndKit once the layer is registered.
int ArchiveLayerStart();
int ArchiveLayerEnd();

// ---- Files inside archives ----
struct ArchiveEntryStream {
    Archive* archive;
    const ArchiveFileEntry* entry;
    uint8_t* expanded;
    int atEnd;
    int64_t position;
};
struct OpenFileRecord {
    int isArchived;
    int plainFile;
    int archiveSlot;
    ArchiveEntryStream stream;
};
constexpr int MaxOpenFiles = 512;
// A handle is the tag plus the slot, so 0 is never one; a handle without
// the tag (a kit file handle, say) names no open file.
constexpr uint32_t StreamHandleTag = 0xF0000000;

// The archive set's file operations.
StreamHandle ArchiveLayerOpen(const char* path, int readCache, int unused, int accessThread);
int ArchiveLayerClose(StreamHandle handle);
int64_t ArchiveLayerTell(StreamHandle handle);
int ArchiveLayerSeek(StreamHandle handle, int64_t offset, int origin);
int64_t ArchiveLayerRead(void* buffer, size_t elementSize, size_t elementCount, StreamHandle handle);
int ArchiveLayerEof(StreamHandle handle);
int ArchiveLayerIdleCheck(StreamHandle handle);

// The layer's whole-file read (KitFileLayer::loadWhole).
KitWholeFile ArchiveLayerLoadWhole(const StreamFunctionTable* table, const char* path, size_t limit, uint8_t** data,
                                   size_t* size);

// None, or why the entry cannot be read (the stream is then left as it was).
ArchiveError EntryStreamOpen(ArchiveEntryStream* stream, Archive* archive, const char* innerPath);
int64_t EntryStreamRead(ArchiveEntryStream* stream, void* buffer, size_t count);
int EntryStreamSeek(ArchiveEntryStream* stream, int64_t offset, int origin);
int64_t EntryStreamTell(ArchiveEntryStream* stream);
int EntryStreamEof(ArchiveEntryStream* stream);
int EntryStreamClose(ArchiveEntryStream* stream);

// ---- What tests and benchmarks look at ----
// The records are the layer's own: read them only while no other thread
// uses the layer.
int ArchiveLayerOpenArchiveCount();
const SharedArchive* ArchiveLayerSharedArchive(int slot);  // nullptr: an empty slot
struct ArchiveLayerMemo {
    char archiveName[ArchivePathMax];
    int prefixLength;  // 0: no memo
    int slot;
};
ArchiveLayerMemo ArchiveLayerCurrentMemo();
void ArchiveLayerForgetMemo();             // the next resolution searches the leading folders
const char* ArchiveLayerStartDirectory();  // recorded by the start
int ArchiveLayerOpenFileCount();
const OpenFileRecord* ArchiveLayerOpenFile(StreamHandle handle);  // nullptr: no open file
