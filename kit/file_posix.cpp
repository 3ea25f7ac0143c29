// The kit's files on POSIX systems (see host.h): a case-sensitive file
// system, on which the kit's paths are matched without regard to letter case.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kit/base.h"
#include "kit/host.h"

// ---- Paths ----

static std::string HostSeparators(const char* path)
{
    std::string host(path);
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}

static bool EqualIgnoringCase(const char* a, const char* b)
{
    while (*a != 0 && KitAsciiLower(*a) == KitAsciiLower(*b)) {
        ++a;
        ++b;
    }
    return *a == 0 && *b == 0;
}

static bool PathExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

static std::string JoinPath(const std::string& directory, const std::string& name)
{
    if (directory.empty()) {
        return name;
    }
    if (directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

// The name in the directory that equals the component without regard to case.
// Of several such names the smallest in byte order wins, so the choice does
// not depend on the order the directory lists them in.
static bool FindNameIgnoringCase(const std::string& directory, const std::string& component,
                                 std::string* found)
{
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool any = false;
    while (dirent* entry = readdir(dir)) {
        if (!EqualIgnoringCase(entry->d_name, component.c_str())) {
            continue;
        }
        if (!any || std::strcmp(entry->d_name, found->c_str()) < 0) {
            *found = entry->d_name;
        }
        any = true;
    }
    closedir(dir);
    return any;
}

// A path that does not exist as written is resolved component by component,
// each matched without regard to ASCII letter case.
bool KitHostResolvePath(const char* path, std::string* resolved)
{
    std::string host = HostSeparators(path);
    if (host.empty()) {
        return false;
    }
    if (PathExists(host)) {
        *resolved = host;
        return true;
    }
    std::string result = host[0] == '/' ? "/" : "";
    size_t start = 0;
    while (start <= host.size()) {
        size_t end = host.find('/', start);
        if (end == std::string::npos) {
            end = host.size();
        }
        std::string component = host.substr(start, end - start);
        start = end + 1;
        if (component.empty()) {
            continue;
        }
        std::string exact = JoinPath(result, component);
        if (component == "." || component == ".." || PathExists(exact)) {
            result = exact;
            continue;
        }
        std::string name;
        if (!FindNameIgnoringCase(result, component, &name)) {
            return false;
        }
        result = JoinPath(result, name);
    }
    if (result.empty()) {
        return false;
    }
    *resolved = result;
    return true;
}

int KitPathDriveLength(const char* path)
{
    (void)path;  // one tree from one root
    return 0;
}

// ---- Opening and reading ----

// A FIFO, a socket or a device counts as absent: opening one for
// reading could wait for a writer forever or touch the device, so the type
// is checked without blocking (O_NONBLOCK) before any read, and the
// descriptor made blocking again only once it is known to be a plain file.
FILE* KitHostOpenRegular(const std::string& host)
{
    struct stat info;
    if (stat(host.c_str(), &info) != 0) {
        KitFail("cannot open %s: %s", host.c_str(), std::strerror(errno));
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        KitFail("not a regular file: %s", host.c_str());
        return nullptr;
    }
    int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        KitFail("cannot open %s: %s", host.c_str(), std::strerror(errno));
        return nullptr;
    }
    // The path may have been replaced between the stat and the open.
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        KitFail("not a regular file: %s", host.c_str());
        return nullptr;
    }
    FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        KitFail("cannot open %s: %s", host.c_str(), std::strerror(errno));
        close(fd);
    }
    return stream;
}

int KitHostSeek(FILE* stream, int64_t offset, int whence)
{
    return fseeko(stream, static_cast<off_t>(offset), whence);
}

int64_t KitHostTell(FILE* stream)
{
    return ftello(stream);
}

int64_t KitHostSize(FILE* stream)
{
    // Only regular files are opened, so their size is what fstat says.
    struct stat info;
    return fstat(fileno(stream), &info) == 0 ? info.st_size : -1;
}

FILE* KitHostOpenForWriting(const std::string& path, bool append)
{
    return std::fopen(path.c_str(), append ? "ab" : "wb");
}

// ---- Listing ----

static constexpr uint32_t AttributeNormal = 0x80;

// Seconds since 1970 to Windows FILETIME: 100 ns units since 1601.
static uint64_t FileTimeOf(int64_t seconds, uint32_t nanoseconds)
{
    return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL + nanoseconds / 100;
}

// Linux's statx gives a file's birth time where the file system records one;
// a C library without statx (emscripten's) has stat, and the last write
// stands in.
static bool DescribeEntry(const std::string& path, const char* name, KitFindData* data)
{
#ifdef STATX_BASIC_STATS
    struct statx info;
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        return false;
    }
    const bool directory = S_ISDIR(info.stx_mode);
    const uint64_t size = info.stx_size;
    const uint64_t written = FileTimeOf(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    // Not every file system records a birth time.
    const uint64_t created = (info.stx_mask & STATX_BTIME) != 0
                                 ? FileTimeOf(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                                 : written;
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    const bool directory = S_ISDIR(info.st_mode);
    const uint64_t size = uint64_t(info.st_size);
    const uint64_t written = FileTimeOf(info.st_mtim.tv_sec, uint32_t(info.st_mtim.tv_nsec));
    const uint64_t created = written;
#endif
    if (std::strlen(name) >= sizeof data->name) {
        return false;
    }
    *data = {};
    std::strcpy(data->name, name);
    data->attributes = directory ? KitAttributeDirectory : AttributeNormal;
    data->size = directory ? 0 : size;
    data->lastWriteTime = written;
    data->creationTime = created;
    return true;
}

bool KitHostListFolder(const std::string& folder, const char* pattern, std::vector<KitFindData>* matches)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        KitFail("cannot list %s: %s", folder.c_str(), std::strerror(errno));
        return false;
    }
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (!KitMatchPattern(pattern, entry->d_name)) {
            continue;
        }
        KitFindData data;
        if (DescribeEntry(JoinPath(folder, entry->d_name), entry->d_name, &data)) {
            matches->push_back(data);
        }
    }
    closedir(dir);
    return true;
}

// ---- Win32 calls ----

unsigned GetCurrentDirectoryA(unsigned bufferLength, char* buffer)
{
    std::vector<char> directory(4096);
    while (getcwd(directory.data(), directory.size()) == nullptr) {
        if (errno != ERANGE) {
            KitFail("cannot tell the current folder: %s", std::strerror(errno));
            return 0;
        }
        directory.resize(directory.size() * 2);
    }
    size_t length = std::strlen(directory.data());
    if (buffer == nullptr || bufferLength <= length) {
        return static_cast<unsigned>(length + 1);
    }
    std::memcpy(buffer, directory.data(), length + 1);
    return static_cast<unsigned>(length);
}

int SetCurrentDirectoryA(const char* path)
{
    if (path == nullptr) {
        KitFail("no folder to change to");
        return 0;
    }
    std::string host;
    if (!KitHostResolvePath(path, &host)) {
        KitFail("no folder %s", path);
        return 0;
    }
    if (chdir(host.c_str()) != 0) {
        KitFail("cannot change to %s: %s", host.c_str(), std::strerror(errno));
        return 0;
    }
    return 1;
}
