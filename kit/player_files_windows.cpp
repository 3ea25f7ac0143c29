// The player's own files on Windows (see kit.h): kept under %APPDATA%,
// replaced in one step by MoveFileExW, and read only when they are files on
// a disk. Paths are UTF-8 and reach the system as UTF-16.
#include <cerrno>
#include <cstring>
#include <string>

#include "kit/base.h"
#include "kit/system_windows.h"
#include "kit/utf16_windows.h"

// The system's reason in the words the POSIX build gives for the same failures.
static const char* ReasonOf(DWORD error)
{
    // Each Windows error becomes the text strerror gives for the nearest errno value, and any code
    // not listed reads as EIO, so a reason is never empty. Callers pass ERROR_DIRECTORY themselves
    // to get ENOTDIR when a file and a folder stand where the other was wanted.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return std::strerror(EACCES);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return std::strerror(ENOSPC);
    case ERROR_WRITE_PROTECT:
        return std::strerror(EROFS);
    case ERROR_DIRECTORY:
        return std::strerror(ENOTDIR);
    default:
        return std::strerror(EIO);
    }
}

int KitPlayerFolder(const char* name, char* path, size_t size)
{
    if (name == nullptr || name[0] == '\0' || path == nullptr) {
        return KitFail("no name for the player's folder");
    }
    // 32768 wide characters holds the longest value an environment variable can have.
    wchar_t appData[32768];
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", appData, DWORD(sizeof appData / sizeof appData[0]));
    // GetEnvironmentVariableW returns the size it would need when the value does not fit, so a
    // length at or above the buffer's size means the value was not copied.
    if (length == 0 || length >= sizeof appData / sizeof appData[0]) {
        return KitFail("APPDATA names no folder");
    }
    std::string folder = KitUtf8FromWide(appData);
    // Trailing separators are dropped so the join below never doubles one: "...\Roaming\" and
    // "game" give "...\Roaming\game".
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    folder = folder + "\\" + name;
    // size counts the terminating zero, so with size 260 the path may have at most 259 bytes.
    if (folder.size() >= size) {
        return KitFail("the player's folder's path is longer than %llu bytes",
                       static_cast<unsigned long long>(size - 1));
    }
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return 0;
}

static bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A drive ("C:"), the root ("\\") or a server's share ("\\\\server\\share"): taken as it stands.
static bool IsRoot(const std::wstring& part)
{
    // A path that starts with a separator yields an empty first part, which is passed over like a
    // drive ("C:") or a run of bare separators.
    if (part.empty() || part.back() == L':' || part.find_first_not_of(L"\\/") == std::wstring::npos) {
        return true;
    }
    // Only a part that starts with two separators can be a share; with at most three separators,
    // as in "\\\\server\\share", it is taken as it stands, while "\\\\server\\share\\dir" has four
    // and is made.
    if (part.rfind(L"\\\\", 0) != 0) {
        return false;
    }
    size_t separators = 0;
    for (wchar_t c : part) {
        separators += (c == L'\\' || c == L'/') ? 1 : 0;
    }
    return separators <= 3;
}

int KitMakeFolders(const char* path)
{
    std::wstring whole;
    if (path == nullptr || path[0] == '\0' || !KitWideFromUtf8(path, &whole)) {
        return KitFail("no folder to make");
    }
    // Each folder on the way, then the folder itself.
    size_t end = whole.find_first_of(L"\\/", 0);
    while (true) {
        const std::wstring part = end == std::wstring::npos ? whole : whole.substr(0, end);
        const bool root = IsRoot(part);
        if (!root && !CreateDirectoryW(part.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            // A folder that already exists counts as made. A file already there under that name is
            // reported as ENOTDIR.
            if (error != ERROR_ALREADY_EXISTS || !IsFolder(part)) {
                return KitFail("cannot make the folder %s: %s", KitUtf8FromWide(part.c_str()).c_str(),
                               ReasonOf(error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error));
            }
        }
        if (end == std::wstring::npos) {
            return 0;
        }
        // The search resumes past the current separator, so each pass makes a folder one level
        // deeper, and the last pass makes the whole path.
        end = whole.find_first_of(L"\\/", end + 1);
    }
}

int KitSaveWholeFile(const char* path, const void* data, size_t size)
{
    std::wstring target;
    if (path == nullptr || path[0] == '\0' || (data == nullptr && size > 0) || !KitWideFromUtf8(path, &target)) {
        return KitFail("no file to save");
    }
    // WriteFile takes a DWORD count, so the cast below would cut a larger size.
    if (size > 0xFFFFFFFFu) {
        return KitFail("cannot write %s: more than 4 GiB", path);
    }
    // In the same folder, so that the move stays on one volume; named by
    // this process, so that two copies of the program never share one.
    static unsigned counter = 0;
    // A target "save.dat" in process 1234 gets a first temporary file named "save.dat.1234-1.tmp".
    // The counter makes each save in the process use a new name.
    const std::wstring temporary =
        target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L".tmp";
    // CREATE_NEW fails rather than reuse a leftover file, and a share mode of 0 keeps others from
    // opening it while it is written.
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return KitFail("cannot write beside %s: %s", path, ReasonOf(GetLastError()));
    }
    DWORD written = 0;
    // A short write counts as a failure even when WriteFile succeeds; with no system error to
    // show, it is then reported as a full disk.
    bool ok = WriteFile(file, data, DWORD(size), &written, nullptr) && written == size;
    DWORD error = ok ? 0 : GetLastError();
    // The data is flushed before the move, so the name never points at a file whose bytes are
    // still only in the cache.
    if (ok && !FlushFileBuffers(file)) {
        ok = false;
        error = GetLastError();
    }
    CloseHandle(file);
    if (!ok) {
        // The temporary file is deleted on every failure, so nothing is left beside the target.
        DeleteFileW(temporary.c_str());
        return KitFail("cannot write %s: %s", path, ReasonOf(error == 0 ? ERROR_DISK_FULL : error));
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        DeleteFileW(temporary.c_str());
        // When the target is a folder, the failed replace is reported as ENOTDIR rather than as
        // the move's own error.
        return KitFail("cannot replace %s: %s", path, ReasonOf(IsFolder(target) ? ERROR_DIRECTORY : error));
    }
    return 0;
}

KitLoad KitReadPlayerFile(const char* path, void* buffer, size_t capacity, size_t* size)
{
    std::wstring wide;
    if (path == nullptr || buffer == nullptr || size == nullptr || !KitWideFromUtf8(path, &wide)) {
        KitFail("no file to load");
        return KitLoad::CannotRead;
    }
    *size = 0;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // Only a missing file or folder gives Missing; any other failure to get the attributes
        // gives CannotRead.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return KitLoad::Missing;
        }
        KitFail("cannot open %s: %s", path, ReasonOf(error));
        return KitLoad::CannotRead;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        KitFail("%s is not a file", path);
        return KitLoad::NotAFile;
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        KitFail("cannot open %s: %s", path, ReasonOf(GetLastError()));
        return KitLoad::CannotRead;
    }
    KitLoad result = KitLoad::Loaded;
    LARGE_INTEGER length = {};
    // Only disk files pass; pipes and character devices report NotAFile even though they open.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        KitFail("%s is not a file", path);
        result = KitLoad::NotAFile;
    } else if (!GetFileSizeEx(file, &length)) {
        KitFail("cannot read %s: %s", path, ReasonOf(GetLastError()));
        result = KitLoad::CannotRead;
    } else if (uint64_t(length.QuadPart) > capacity) {
        KitFail("%s is larger than %llu bytes", path, static_cast<unsigned long long>(capacity));
        result = KitLoad::TooLarge;
    }
    size_t got = 0;
    while (result == KitLoad::Loaded && got < capacity) {
        const size_t left = capacity - got;
        DWORD count = 0;
        // ReadFile takes a DWORD count, so the read is done in pieces of at most 0x10000000 bytes,
        // and a zero count ends it at end of file.
        if (!ReadFile(file, static_cast<char*>(buffer) + got, DWORD(left > 0x10000000u ? 0x10000000u : left),
                      &count, nullptr)) {
            KitFail("cannot read %s: %s", path, ReasonOf(GetLastError()));
            result = KitLoad::CannotRead;
        } else if (count == 0) {
            break;
        } else {
            got += count;
        }
    }
    char extra = 0;
    DWORD more = 0;
    // A full buffer alone does not show whether the file has more, so one more byte is read to
    // check; any byte found gives TooLarge.
    if (result == KitLoad::Loaded && got == capacity && ReadFile(file, &extra, 1, &more, nullptr) && more > 0) {
        KitFail("%s is larger than %llu bytes", path, static_cast<unsigned long long>(capacity));
        result = KitLoad::TooLarge;
    }
    CloseHandle(file);
    *size = result == KitLoad::Loaded ? got : 0;
    return result;
}
