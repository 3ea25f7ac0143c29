// Host calls of the archive tool on Windows (see archive_host.h).
//
// Files and folders are C runtime descriptors over the system's handles. An
// open folder keeps its full path in the "\\?\" form, which the system takes
// literally (no device names such as "CON", no trimmed dots or spaces), and
// is held open without delete sharing, so that neither it nor any folder
// above it can be renamed or replaced while names inside it are used.
// Anything below it is opened by that path and its name, never through a
// reparse point (a symbolic link or a junction): those count as neither file
// nor folder, as links do on POSIX systems.
#include "tools/archive_host.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // the C++ library may have asked already
#define NOMINMAX
#endif
#include <windows.h>

#include "kit/utf16_windows.h"

namespace {

struct HostState {
    std::map<int, std::wstring> folders;  // open folder descriptors and their "\\?\" paths
} host;

// Sets errno from the system's last error; returns -1 or false for the caller.
int FailWithLastError()
{
    errno = KitErrnoOf(GetLastError());
    return -1;
}

bool Wide(const std::string& text, std::wstring* wide)
{
    if (!KitWideFromUtf8(text, wide)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

std::string Utf8(const std::wstring& wide)
{
    return KitUtf8FromWide(wide.c_str());
}

// The full path of the user's own argument (relative to the current folder).
bool FullPath(const std::string& path, std::wstring* full)
{
    std::wstring wide;
    if (path.empty() || !Wide(path, &wide)) {
        errno = path.empty() ? ENOENT : EINVAL;
        return false;
    }
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return FailWithLastError() == 0;
    }
    full->assign(length, L'\0');
    length = GetFullPathNameW(wide.c_str(), length, full->data(), nullptr);
    full->resize(length);
    return true;
}

// A name the tool may use inside a folder: one component, none of the
// characters Windows keeps for itself (":" would name a stream of another
// file), no control character.
bool UsableName(const std::wstring& name)
{
    if (name.empty() || name == L"." || name == L"..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](wchar_t c) { return c < 0x20 || std::wcschr(L"<>:\"/\\|?*", c) != nullptr; });
}

// folder's path and name joined; false (errno EINVAL) for a name the folder cannot hold.
bool ChildPath(int folder, const char* name, std::wstring* path)
{
    auto found = host.folders.find(folder);
    std::wstring wideName;
    if (found == host.folders.end()) {
        errno = EBADF;
        return false;
    }
    if (!Wide(name, &wideName) || !UsableName(wideName)) {
        errno = EINVAL;
        return false;
    }
    *path = found->second;
    if (path->back() != L'\\') {
        *path += L'\\';
    }
    *path += wideName;
    return true;
}

HANDLE HandleOf(int file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

// 100 ns units since 1601 to seconds and nanoseconds since 1970.
void SplitFileTime(FILETIME time, HostEntry* entry)
{
    constexpr int64_t UnitsPerSecond = 10000000;
    constexpr int64_t UnixEpoch = 116444736000000000;  // 1970-01-01 in those units
    int64_t units = int64_t(uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime) - UnixEpoch;
    int64_t seconds = units / UnitsPerSecond, rest = units % UnitsPerSecond;
    if (rest < 0) {
        seconds--;
        rest += UnitsPerSecond;
    }
    entry->modifiedSeconds = seconds;
    entry->modifiedNanoseconds = rest * 100;
}

HostEntry EntryFromAttributes(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, FILETIME written)
{
    HostEntry entry {};
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        entry.kind = HostEntryKind::Other;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = HostEntryKind::Folder;
    } else {
        entry.kind = HostEntryKind::File;
        entry.size = uint64_t(sizeHigh) << 32 | sizeLow;
    }
    SplitFileTime(written, &entry);
    return entry;
}

// What an open handle is: a device or a pipe is neither file nor folder.
bool DescribeHandle(HANDLE handle, HostEntry* entry)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
        return FailWithLastError() == 0;
    }
    *entry = EntryFromAttributes(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
    entry->device = info.dwVolumeSerialNumber;
    entry->fileId = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        *entry = HostEntry {};
        entry->kind = HostEntryKind::Other;
    }
    return true;
}

int DescriptorOf(HANDLE handle, int flags)
{
    int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
    if (file < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return file;
}

// Opens the folder at a full path; withLinks false refuses a reparse point there.
int OpenFolderHandle(const std::wstring& path, bool followLinks)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return FailWithLastError();
    }
    HostEntry entry;
    if (!DescribeHandle(handle, &entry) || entry.kind != HostEntryKind::Folder) {
        CloseHandle(handle);
        errno = ENOTDIR;
        return -1;
    }
    // The path as the system now knows the folder, links followed, in the
    // "\\?\" form; where the system cannot tell, the path it was opened by.
    std::wstring known = path;
    DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length > 0) {
        known.assign(length, L'\0');
        length = GetFinalPathNameByHandleW(handle, known.data(), length, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        known.resize(length);
    }
    if (known.compare(0, 4, L"\\\\?\\") != 0) {
        known = L"\\\\?\\" + known;
    }
    int file = DescriptorOf(handle, _O_RDONLY);
    if (file >= 0) {
        host.folders[file] = known;
    }
    return file;
}

// Decodes one character of a code page whose characters take one or two
// bytes; the bytes it took, or 0 when it does not convert.
size_t DecodeCodePageCharacter(UINT codePage, const std::string& text, size_t at, std::vector<int32_t>* units)
{
    size_t length = IsDBCSLeadByteEx(codePage, BYTE(text[at])) && at + 1 < text.size() ? 2 : 1;
    wchar_t wide[2];
    int got = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data() + at, int(length), wide, 2);
    if (got != 1) {
        return 0;
    }
    units->push_back(int32_t(wide[0]));
    return length;
}

// Decodes one UTF-8 character as strictly as the standard asks: no
// overlong form, no surrogate, nothing past U+10FFFF.
size_t DecodeUtf8Character(const std::string& text, size_t at, std::vector<int32_t>* units)
{
    uint8_t first = uint8_t(text[at]);
    if (first < 0x80) {
        units->push_back(first);
        return 1;
    }
    size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3
                                    : first >= 0xC0   ? 2
                                                      : 0;
    if (length == 0 || first > 0xF4 || at + length > text.size()) {
        return 0;
    }
    uint32_t c = first & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        uint8_t next = uint8_t(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        c = c << 6 | (next & 0x3F);
    }
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    units->push_back(int32_t(c));
    return length;
}

}  // namespace

namespace {

// Paths this run created, for the console's interrupt handler, which runs on
// a thread of its own.
struct TrackState {
    std::recursive_mutex lock;
    std::vector<std::pair<std::wstring, bool>> paths;
} tracking;

void RemoveTracked()
{
    for (auto it = tracking.paths.rbegin(); it != tracking.paths.rend(); ++it) {
        if (it->second) {
            RemoveDirectoryW(it->first.c_str());
        } else {
            DeleteFileW(it->first.c_str());
        }
    }
    tracking.paths.clear();
}

BOOL WINAPI OnInterrupt(DWORD)
{
    std::lock_guard<std::recursive_mutex> guard(tracking.lock);
    RemoveTracked();
    static const char message[] = "torvalen-archive: interrupted; what this run created was removed\n";
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, DWORD(sizeof message - 1), &written, nullptr);
    ExitProcess(1);
}

}  // namespace

void HostCatchInterruptions()
{
    SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

void HostTrackCreated(const std::string& path, bool isFolder)
{
    std::wstring full;
    if (FullPath(path, &full)) {
        std::lock_guard<std::recursive_mutex> guard(tracking.lock);
        tracking.paths.emplace_back(full, isFolder);
    }
}

void HostHoldInterruptions(bool hold)
{
    // The console's handler waits for the lock.
    if (hold) {
        tracking.lock.lock();
    } else {
        tracking.lock.unlock();
    }
}

void HostRemoveCreated()
{
    int saved = errno;
    std::lock_guard<std::recursive_mutex> guard(tracking.lock);
    RemoveTracked();
    errno = saved;
}

void HostKeepCreated()
{
    std::lock_guard<std::recursive_mutex> guard(tracking.lock);
    tracking.paths.clear();
}

void HostStartProgram()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

int HostProcessorCount()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return __builtin_popcountll(process);
    }
    return std::max(int(std::thread::hardware_concurrency()), 1);
}

bool HostDecodeText(const char* charset, const std::string& text, std::vector<int32_t>* units)
{
    units->clear();
    UINT codePage = 0;
    if (std::strcmp(charset, "UTF-8") == 0) {
        codePage = CP_UTF8;
    } else if (std::strncmp(charset, "CP", 2) == 0) {
        codePage = UINT(std::strtoul(charset + 2, nullptr, 10));
    }
    CPINFO info;
    if (codePage == 0 || (codePage != CP_UTF8 && (!GetCPInfo(codePage, &info) || info.MaxCharSize > 2))) {
        return false;
    }
    for (size_t at = 0; at < text.size();) {
        size_t taken = codePage == CP_UTF8 ? DecodeUtf8Character(text, at, units)
                                           : DecodeCodePageCharacter(codePage, text, at, units);
        if (taken == 0) {
            // A byte that starts no character: it stays as it was.
            units->push_back(-1 - int32_t(uint8_t(text[at])));
            taken = 1;
        }
        at += taken;
    }
    return true;
}

bool HostDescribePath(const char* path, HostEntry* entry)
{
    std::wstring full;
    if (!FullPath(path, &full)) {
        return false;
    }
    HANDLE handle = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return FailWithLastError() == 0;
    }
    bool described = DescribeHandle(handle, entry);
    CloseHandle(handle);
    return described;
}

bool HostDescribe(int file, HostEntry* entry)
{
    return DescribeHandle(HandleOf(file), entry);
}

bool HostLookAt(int folder, const char* name, HostEntry* entry)
{
    std::wstring path;
    if (!ChildPath(folder, name, &path)) {
        return false;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            errno = KitErrnoOf(error);
            return false;
        }
        *entry = HostEntry {};
        entry->kind = HostEntryKind::Missing;
        return true;
    }
    *entry = EntryFromAttributes(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
    return true;
}

int HostOpenFolder(const char* path)
{
    std::wstring full;
    if (!FullPath(path, &full)) {
        return -1;
    }
    return OpenFolderHandle(full, true);
}

int HostOpenFolderAt(int folder, const char* name)
{
    std::wstring path;
    if (!ChildPath(folder, name, &path)) {
        return -1;
    }
    return OpenFolderHandle(path, false);
}

int HostMakeFolder(const char* path, bool* created)
{
    std::wstring full;
    if (!FullPath(path, &full)) {
        return -1;
    }
    *created = CreateDirectoryW(full.c_str(), nullptr) != 0;
    if (!*created && GetLastError() != ERROR_ALREADY_EXISTS) {
        return FailWithLastError();
    }
    return OpenFolderHandle(full, true);
}

bool HostListFolder(int folder, std::vector<std::string>* names)
{
    names->clear();
    auto found = host.folders.find(folder);
    if (found == host.folders.end()) {
        errno = EBADF;
        return false;
    }
    std::wstring pattern = found->second + (found->second.back() == L'\\' ? L"*" : L"\\*");
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND || FailWithLastError() == 0;
    }
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") {
            names->push_back(Utf8(name));
        }
    } while (FindNextFileW(find, &data));
    bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
    if (!complete) {
        errno = EIO;
    }
    return complete;
}

int HostOpenFileForReading(int folder, const char* name, HostEntry* entry)
{
    std::wstring path;
    if (!ChildPath(folder, name, &path)) {
        return -1;
    }
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return FailWithLastError();
    }
    if (!DescribeHandle(handle, entry) || entry->kind != HostEntryKind::File) {
        CloseHandle(handle);
        errno = EINVAL;
        return -1;
    }
    return DescriptorOf(handle, _O_RDONLY);
}

int64_t HostRead(int file, uint8_t* buffer, uint64_t size)
{
    DWORD got = 0;
    if (!ReadFile(HandleOf(file), buffer, DWORD(std::min<uint64_t>(size, 1u << 30)), &got, nullptr)) {
        return FailWithLastError();
    }
    return got;
}

int HostMakeFolderAt(int folder, const char* name, bool* created)
{
    std::wstring path;
    if (!ChildPath(folder, name, &path)) {
        return -1;
    }
    *created = CreateDirectoryW(path.c_str(), nullptr) != 0;
    if (!*created && GetLastError() != ERROR_ALREADY_EXISTS) {
        return FailWithLastError();
    }
    return OpenFolderHandle(path, false);
}

bool HostPlaceTemporaryAt(int folder, int file, const std::string& temporaryName, const char* name)
{
    std::wstring from, to;
    if (_close(file) != 0 || !ChildPath(folder, temporaryName.c_str(), &from) || !ChildPath(folder, name, &to)) {
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING nothing at the name is replaced.
    return MoveFileExW(from.c_str(), to.c_str(), 0) || FailWithLastError() == 0;
}

void HostRemoveAt(int folder, const char* name)
{
    int saved = errno;
    std::wstring path;
    if (ChildPath(folder, name, &path)) {
        DeleteFileW(path.c_str());
    }
    errno = saved;
}

int HostCreateFileAt(int folder, const char* name)
{
    std::wstring path;
    if (!ChildPath(folder, name, &path)) {
        return -1;
    }
    // CREATE_NEW fails on anything there, a link (even a dangling one) included.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return FailWithLastError();
    }
    return DescriptorOf(handle, _O_WRONLY);
}

bool HostWriteAll(int file, const uint8_t* data, size_t size)
{
    HANDLE handle = HandleOf(file);
    size_t done = 0;
    while (done < size) {
        DWORD written = 0;
        DWORD want = DWORD(std::min<size_t>(size - done, 1u << 30));
        if (!WriteFile(handle, data + done, want, &written, nullptr)) {
            return FailWithLastError() == 0;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        done += written;
    }
    return true;
}

void HostSetModificationTime(int file, int64_t seconds, int64_t nanoseconds)
{
    uint64_t units = uint64_t(seconds * 10000000 + nanoseconds / 100 + 116444736000000000);
    FILETIME written = {DWORD(units), DWORD(units >> 32)};
    SetFileTime(HandleOf(file), nullptr, nullptr, &written);
}

bool HostClose(int file)
{
    host.folders.erase(file);
    return _close(file) == 0;
}

int HostCreateTemporaryBeside(const std::string& finalPath, std::string* temporaryPath)
{
    size_t slash = finalPath.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    // A new name each time: whatever was planted at one is never opened.
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = HostRandomName(folder + "." + base + ".", 8);
        std::wstring full;
        if (!FullPath(name, &full)) {
            return -1;
        }
        HANDLE handle = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            *temporaryPath = name;
            return DescriptorOf(handle, _O_WRONLY);
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            return FailWithLastError();
        }
    }
    errno = EEXIST;
    return -1;
}

bool HostCommitTemporary(int file, const std::string& temporaryPath, const std::string& finalPath, uint32_t mode)
{
    (void)mode;  // a file takes its permissions from its folder, as any file made there
    std::wstring from, to;
    if (_close(file) != 0 || !FullPath(temporaryPath, &from) || !FullPath(finalPath, &to)) {
        return false;
    }
    // Replaces what is at the final name, a link itself rather than what it points to.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) || FailWithLastError() == 0;
}

void HostRemoveTemporary(const std::string& temporaryPath)
{
    int saved = errno;
    std::wstring full;
    if (FullPath(temporaryPath, &full)) {
        DeleteFileW(full.c_str());
    }
    errno = saved;
}

bool HostLimitsFor(const std::string& path, HostNameLimits* limits, std::string* absolute)
{
    std::wstring full;
    if (!FullPath(path.empty() ? "." : path, &full)) {
        return false;
    }
    // NTFS and FAT take names of 255 UTF-16 units, which a UTF-8 name of
    // 255 bytes never passes; paths in the "\\?\" form reach 32767 units.
    limits->nameMax = 255;
    limits->pathMax = 32767;
    *absolute = Utf8(full);
    return true;
}
