// The kit's files on Windows (see host.h). Paths are UTF-8 and reach the
// system as UTF-16 through its "W" calls, so every name the file system
// holds can be opened; the file system itself matches letter case loosely.
// Only files on a disk are opened: a device's name ("CON", "NUL.png", "COM1")
// or a pipe counts as absent, and is refused before it is opened where its
// name shows it.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kit/base.h"
#include "kit/host.h"
#include "kit/system_windows.h"
#include "kit/utf16_windows.h"

static const char* LastErrorText()
{
    return std::strerror(KitErrnoOf(GetLastError()));
}

// ---- Paths ----

bool KitHostResolvePath(const char* path, std::string* resolved)
{
    std::wstring wide;
    if (path == nullptr || path[0] == '\0' || !KitWideFromUtf8(path, &wide)) {
        return false;
    }
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    *resolved = path;
    return true;
}

int KitPathDriveLength(const char* path)
{
    const char letter = path != nullptr ? KitAsciiUpper(path[0]) : 0;
    return letter >= 'A' && letter <= 'Z' && path[1] == ':' ? 2 : 0;
}

// A name that the system takes for a device ("NUL", "con.txt", "COM1")
// resolves to "\\.\NAME" as a full path.
static bool NamesDevice(const std::wstring& path)
{
    DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return false;
    }
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    return length >= 4 && full.compare(0, 4, L"\\\\.\\") == 0;
}

// ---- Opening and reading ----

FILE* KitHostOpenRegular(const std::string& host)
{
    // The C library's streams: as many as the kit has handles (its own
    // default, 512, is less), once.
    static const bool streamsRaised = _setmaxstdio(2048) == 2048;
    (void)streamsRaised;
    std::wstring wide;
    if (!KitWideFromUtf8(host, &wide)) {
        KitFail("cannot open %s: the name is not UTF-8", host.c_str());
        return nullptr;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        KitFail("cannot open %s: %s", host.c_str(), LastErrorText());
        return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || NamesDevice(wide)) {
        KitFail("not a regular file: %s", host.c_str());
        return nullptr;
    }
    // Shared as a file on a POSIX system is: others may still write, rename
    // or delete it while it is read.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        KitFail("cannot open %s: %s", host.c_str(), LastErrorText());
        return nullptr;
    }
    // The path may have been replaced between the look and the open.
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        KitFail("not a regular file: %s", host.c_str());
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
        KitFail("cannot open %s: %s", host.c_str(), std::strerror(errno));
        return nullptr;
    }
    FILE* stream = _fdopen(descriptor, "rb");
    if (stream == nullptr) {
        KitFail("cannot open %s: %s", host.c_str(), std::strerror(errno));
        _close(descriptor);
    }
    return stream;
}

int KitHostSeek(FILE* stream, int64_t offset, int whence)
{
    return _fseeki64(stream, offset, whence);
}

int64_t KitHostTell(FILE* stream)
{
    return _ftelli64(stream);
}

int64_t KitHostSize(FILE* stream)
{
    LARGE_INTEGER size;
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
        errno = EIO;
        return -1;
    }
    return size.QuadPart;
}

FILE* KitHostOpenForWriting(const std::string& path, bool append)
{
    std::wstring wide;
    if (!KitWideFromUtf8(path, &wide)) {
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(wide.c_str(), append ? L"ab" : L"wb");
}

// ---- Listing ----

static uint64_t JoinHalves(DWORD high, DWORD low)
{
    return uint64_t(high) << 32 | low;
}

bool KitHostListFolder(const std::string& folder, const char* pattern, std::vector<KitFindData>* matches)
{
    std::wstring wide;
    if (!KitWideFromUtf8(folder, &wide)) {
        KitFail("cannot list %s: the name is not UTF-8", folder.c_str());
        return false;
    }
    if (!wide.empty() && wide.back() != L'\\' && wide.back() != L'/') {
        wide += L'\\';
    }
    wide += L'*';
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return true;
        }
        KitFail("cannot list %s: %s", folder.c_str(), LastErrorText());
        return false;
    }
    do {
        const std::string name = KitUtf8FromWide(found.cFileName);
        if (name.empty() || name == "." || name == ".." || name.size() >= sizeof KitFindData::name ||
            !KitMatchPattern(pattern, name.c_str())) {
            continue;
        }
        KitFindData data = {};
        std::memcpy(data.name, name.c_str(), name.size() + 1);
        const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        data.attributes = directory ? KitAttributeDirectory : FILE_ATTRIBUTE_NORMAL;
        data.size = directory ? 0 : JoinHalves(found.nFileSizeHigh, found.nFileSizeLow);
        data.creationTime = JoinHalves(found.ftCreationTime.dwHighDateTime, found.ftCreationTime.dwLowDateTime);
        data.lastWriteTime = JoinHalves(found.ftLastWriteTime.dwHighDateTime, found.ftLastWriteTime.dwLowDateTime);
        matches->push_back(data);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return true;
}

// ---- Win32 calls: the current folder, in UTF-8 ----

unsigned GetCurrentDirectoryA(unsigned bufferLength, char* buffer)
{
    const DWORD wideLength = GetCurrentDirectoryW(0, nullptr);
    std::wstring wide(wideLength, L'\0');
    if (wideLength == 0 || GetCurrentDirectoryW(wideLength, wide.data()) + 1 != wideLength) {
        KitFail("cannot tell the current folder: %s", LastErrorText());
        return 0;
    }
    const std::string folder = KitUtf8FromWide(wide.c_str());
    if (buffer == nullptr || bufferLength <= folder.size()) {
        return static_cast<unsigned>(folder.size() + 1);
    }
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return static_cast<unsigned>(folder.size());
}

int SetCurrentDirectoryA(const char* path)
{
    if (path == nullptr) {
        KitFail("no folder to change to");
        return 0;
    }
    std::wstring wide;
    if (!KitWideFromUtf8(path, &wide) || GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        KitFail("no folder %s", path);
        return 0;
    }
    if (!SetCurrentDirectoryW(wide.c_str())) {
        KitFail("cannot change to %s: %s", path, LastErrorText());
        return 0;
    }
    return 1;
}
