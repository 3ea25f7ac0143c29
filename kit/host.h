// The kit's calls into the host system, one implementation per system
// (file_posix.cpp and program_posix.cpp, file_windows.cpp and
// program_windows.cpp), chosen by the build. Never included by the game or
// the archive layer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/kit.h"

// ---- Files ----
// A path in the kit's form ("\" or "/" between components, letter case
// free) as the host path of an existing file or folder; false when none.
bool KitHostResolvePath(const char* path, std::string* host);
// Opens a regular file for reading; nullptr, with the reason (KitFail), for
// anything else: a folder, a FIFO, a device or a socket counts as absent.
FILE* KitHostOpenRegular(const std::string& host);
int KitHostSeek(FILE* stream, int64_t offset, int whence);  // 0, or -1 with errno
int64_t KitHostTell(FILE* stream);                          // -1 with errno
int64_t KitHostSize(FILE* stream);                          // -1 with errno
// The entries of an existing host folder ("." and ".." left out) whose
// names match pattern as KitMatchPattern matches, in any order; false, with
// the reason, when the folder cannot be listed.
bool KitHostListFolder(const std::string& folder, const char* pattern, std::vector<KitFindData>* matches);
// Opens a file for writing, anew or to append to; nullptr with errno.
FILE* KitHostOpenForWriting(const std::string& path, bool append);

// ---- The running program ----
// The program file's full path, every link on the way resolved; false when
// the host cannot tell.
bool KitHostProgramPath(std::string* path);
