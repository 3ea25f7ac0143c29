// The archive tool's calls into the host system, kept together so that each
// host needs only a file of its own (archive_host_posix.cpp,
// archive_host_windows.cpp; what every host builds alike from those is in
// archive_host.cpp): the program's arguments, text conversion,
// folders and files opened relative to an open folder without following
// links, the temporary output file and the file system's name limits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- The program ----
// Standard output and error carry bytes as they are written, without
// line-end translation. (The command line is made UTF-8 by the kit's
// KitProgramArguments, as in every program.)
void HostStartProgram();
// The processors this process may run on (at least 1).
int HostProcessorCount();

// ---- Text ----
// Decodes text in the named character set ("CP932", "UTF-8", ...) into code
// points; a byte that does not convert is kept as -1 - byte. False when the
// host does not know the character set (nothing is decoded).
bool HostDecodeText(const char* charset, const std::string& text, std::vector<int32_t>* units);

// ---- Files and folders ----
enum class HostEntryKind {
    Missing,
    File,    // a regular file
    Folder,  // a folder, not a link to one
    Other,   // a link, FIFO, device or socket
};
struct HostEntry {
    HostEntryKind kind;
    uint64_t size;  // files
    int64_t modifiedSeconds;
    int64_t modifiedNanoseconds;
    // Measured on an open file: which file it is (two entries with equal
    // non-zero pairs are one file) and its permission bits (POSIX; 0 elsewhere).
    uint64_t device;
    uint64_t fileId;
    uint32_t mode;
};
inline bool SameHostFile(const HostEntry& a, const HostEntry& b)
{
    return a.fileId != 0 && a.device == b.device && a.fileId == b.fileId;
}

// What path is, links followed (the user's own argument); false (errno set) when it cannot be told.
bool HostDescribePath(const char* path, HostEntry* entry);
// What the open file or folder is.
bool HostDescribe(int file, HostEntry* entry);
// What folder/name is, without following a link there; false (errno set) when it cannot be told.
bool HostLookAt(int folder, const char* name, HostEntry* entry);
// Opens a folder for reading its entries and opening below it; with name
// nullptr, path itself (the user's own argument, links followed), else name
// inside folder, never through a link. -1 with errno on failure.
int HostOpenFolder(const char* path);
int HostOpenFolderAt(int folder, const char* name);
// Creates the folder path (the user's own argument; its parent must exist),
// or opens the one there; *created tells which.
int HostMakeFolder(const char* path, bool* created);
// The names in an open folder ("." and ".." left out), in no particular order.
bool HostListFolder(int folder, std::vector<std::string>* names);
// Opens a regular file for reading, never through a link and never waiting
// on a FIFO; fails with EINVAL when it is not a regular file. *size is
// measured on the opened descriptor.
int HostOpenFileForReading(int folder, const char* name, HostEntry* entry);
// Reads up to size bytes (at most 1 GiB at once): the count read, 0 at the
// file's end, -1 with errno.
int64_t HostRead(int file, uint8_t* buffer, uint64_t size);
// Creates a folder, or opens one that is there (never through a link);
// *created tells which.
int HostMakeFolderAt(int folder, const char* name, bool* created);
// Creates a new file that no one else reads until it is placed (mode 0600;
// on Windows open without sharing); anything already there (a link
// included) makes it fail with EEXIST.
int HostCreateFileAt(int folder, const char* name);
// Creates a new file of an unpredictable name (*temporaryName) in folder,
// exclusively, with HostCreateFileAt (archive_host.cpp). -1 with errno on failure.
int HostCreateTemporaryAt(int folder, std::string* temporaryName);
// Closes the finished file (checked), gives it the permissions a new file
// gets and renames it to name in folder, which must be free: nothing there
// is ever replaced (EEXIST).
bool HostPlaceTemporaryAt(int folder, int file, const std::string& temporaryName, const char* name);
// Removes a file of the folder (never a folder, nor through a link).
void HostRemoveAt(int folder, const char* name);
bool HostWriteAll(int file, const uint8_t* data, size_t size);
void HostSetModificationTime(int file, int64_t seconds, int64_t nanoseconds);
bool HostClose(int file);

// ---- Interruption ----
// From now on SIGINT, SIGTERM and SIGHUP (Ctrl+C and the console's close on
// Windows) end the program with a message and exit code 1, after removing
// every path HostTrackCreated named, newest first; SIGXFSZ is ignored, so a
// write past the file-size limit fails with EFBIG and is reported.
void HostCatchInterruptions();
// A file or empty folder this run created (an absolute path, or one
// relative to the current folder), removed if the run is interrupted or
// fails (HostRemoveCreated).
void HostTrackCreated(const std::string& path, bool isFolder);
// Holds interruptions back (true) until released (false), so that creating
// a path and tracking it happen as one.
void HostHoldInterruptions(bool hold);
// Removes every tracked path, newest first, and forgets them.
void HostRemoveCreated();
// Forgets every tracked path: what they name is finished and stays.
void HostKeepCreated();

// ---- The temporary output ----
// prefix and then length letters and digits no one can guess.
std::string HostRandomName(const std::string& prefix, int length);
// Creates a new file with an unpredictable name in the folder of finalPath,
// exclusively (nothing there is opened or followed). -1 with errno on failure.
int HostCreateTemporaryBeside(const std::string& finalPath, std::string* temporaryPath);
// Gives the finished file its permissions (mode, or with mode 0 those a new
// file gets) and renames it into place; the close is checked, so a write the
// file system took but could not keep fails here.
bool HostCommitTemporary(int file, const std::string& temporaryPath, const std::string& finalPath, uint32_t mode);
void HostRemoveTemporary(const std::string& temporaryPath);

// ---- Limits of the file system ----
struct HostNameLimits {
    uint64_t nameMax;  // bytes in one name
    uint64_t pathMax;  // bytes in a whole path, terminator included
};
// The limits where path is, or would be created: measured on its deepest
// existing ancestor. *absolute receives that ancestor's absolute path
// followed by the rest of path; false (errno set) when nothing can be measured.
bool HostLimitsFor(const std::string& path, HostNameLimits* limits, std::string* absolute);
