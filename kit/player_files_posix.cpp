// The player's own files on POSIX systems (see kit.h): kept under the XDG
// data folder, replaced in one step by rename(2), and read only when they
// are regular files.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/base.h"
#include "kit/kit.h"

// A null pointer counts as not absolute, so an unset variable and a relative one are passed over
// alike.
static bool IsAbsolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

// Builds the folder from XDG_DATA_HOME, else from HOME (or the password entry) plus
// "/.local/share", then appends the name with ASCII capitals lowered; for example XDG_DATA_HOME
// "/data//" and name "MyGame" give "/data/mygame". Returns 0, or KitFail's result with path left
// untouched.
int KitPlayerFolder(const char* name, char* path, size_t size)
{
    if (name == nullptr || name[0] == '\0' || path == nullptr) {
        return KitFail("no name for the player's folder");
    }
    std::string folder;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (IsAbsolute(dataHome)) {
        folder = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        // The password database is asked only when HOME is unset or relative; a relative answer
        // there is refused too.
        if (!IsAbsolute(home)) {
            const passwd* entry = getpwuid(getuid());
            home = entry != nullptr ? entry->pw_dir : nullptr;
        }
        if (!IsAbsolute(home)) {
            return KitFail("neither XDG_DATA_HOME nor a home folder is known");
        }
        folder = std::string(home) + "/.local/share";
    }
    // Stops at one character, so a folder of "/" is not emptied.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    folder += '/';
    for (const char* c = name; *c != '\0'; ++c) {
        folder += (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c - 'A' + 'a') : *c;
    }
    // The terminator needs a byte of its own: a 12-character path needs a size of at least 13.
    if (folder.size() >= size) {
        return KitFail("the player's folder's path is longer than %zu bytes", size - 1);
    }
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return 0;
}

static bool IsFolder(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Makes every folder along the path with mode 0700, as mkdir -p would; folders that already exist
// are passed over, so calling it twice is harmless.
int KitMakeFolders(const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        return KitFail("no folder to make");
    }
    const std::string whole = path;
    // Each folder on the way, then the folder itself; a name that is taken
    // by something else than a folder ends it.
    size_t end = 1;
    while (end <= whole.size()) {
        end = whole.find('/', end);
        if (end == std::string::npos) {
            end = whole.size();
        }
        // With end starting at 1, a leading slash is never a part of its own: "/a/b" makes "/a",
        // then "/a/b".
        const std::string part = whole.substr(0, end);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && (errno != EEXIST || !IsFolder(part))) {
            // EEXIST on something that is not a folder is reported as ENOTDIR, which names the
            // real cause.
            const int error = errno == EEXIST ? ENOTDIR : errno;
            return KitFail("cannot make the folder %s: %s", part.c_str(), std::strerror(error));
        }
        // Steps past the slash; after the last part end exceeds the path's length, which ends the
        // loop.
        end += 1;
    }
    return 0;
}

// Loops over short writes and retries after EINTR; a write of zero bytes sets errno to ENOSPC so
// the caller still has a cause to report.
static bool WriteAll(int file, const void* data, size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(file, next, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        next += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

int KitSaveWholeFile(const char* path, const void* data, size_t size)
{
    if (path == nullptr || path[0] == '\0' || (data == nullptr && size > 0)) {
        return KitFail("no file to save");
    }
    const std::string target = path;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/"
                                                                             : target.substr(0, slash);
    // In the same folder, so that the rename stays on one file system.
    std::string temporary = target + ".XXXXXX";
    // mkstemp replaces the six X's and creates a file no other process has opened.
    const int file = mkstemp(temporary.data());
    if (file < 0) {
        return KitFail("cannot write in %s: %s", folder.c_str(), std::strerror(errno));
    }
    const bool written = WriteAll(file, data, size) && fsync(file) == 0;
    // Saved now, since close may change errno before it is reported.
    const int writeError = errno;
    // A failed close counts as a failed write, and the temporary file is removed either way, so no
    // stray copy is left beside the target.
    if (close(file) != 0 || !written) {
        const int error = written ? errno : writeError;
        unlink(temporary.c_str());
        return KitFail("cannot write %s: %s", path, std::strerror(error));
    }
    // The rename replaces the target in one step: a reader sees the old file or the new one whole,
    // never a part.
    if (rename(temporary.c_str(), path) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return KitFail("cannot replace %s: %s", path, std::strerror(error));
    }
    // The rename itself reaches the disk with the folder's own flush.
    const int folderFile = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFile >= 0) {
        fsync(folderFile);
        close(folderFile);
    }
    return 0;
}

KitLoad KitReadPlayerFile(const char* path, void* buffer, size_t capacity, size_t* size)
{
    if (path == nullptr || buffer == nullptr || size == nullptr) {
        KitFail("no file to load");
        return KitLoad::CannotRead;
    }
    *size = 0;
    // Without blocking, so that a pipe of that name does not hold the program.
    const int file = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        if (errno == ENOENT) {
            return KitLoad::Missing;
        }
        if (errno == EISDIR || errno == ENXIO) {
            KitFail("%s is not a file", path);
            return KitLoad::NotAFile;
        }
        KitFail("cannot open %s: %s", path, std::strerror(errno));
        return KitLoad::CannotRead;
    }
    struct stat status;
    KitLoad result = KitLoad::Loaded;
    if (fstat(file, &status) != 0) {
        KitFail("cannot read %s: %s", path, std::strerror(errno));
        result = KitLoad::CannotRead;
    } else if (!S_ISREG(status.st_mode)) {
        KitFail("%s is not a file", path);
        result = KitLoad::NotAFile;
    } else if (static_cast<uint64_t>(status.st_size) > capacity) {
        KitFail("%s is larger than %zu bytes", path, capacity);
        result = KitLoad::TooLarge;
    }
    size_t got = 0;
    // Reads until end of file or a full buffer; a short read only moves got forward.
    while (result == KitLoad::Loaded && got < capacity) {
        const ssize_t count = read(file, static_cast<char*>(buffer) + got, capacity - got);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            KitFail("cannot read %s: %s", path, std::strerror(errno));
            result = KitLoad::CannotRead;
        } else if (count == 0) {
            break;
        } else {
            got += static_cast<size_t>(count);
        }
    }
    // A file that grew past the limit while it was read is as large as that.
    char extra = 0;
    // A full buffer is not proof of the end: one more byte is tried, and any byte found makes the
    // file too large.
    if (result == KitLoad::Loaded && got == capacity && read(file, &extra, 1) > 0) {
        KitFail("%s is larger than %zu bytes", path, capacity);
        result = KitLoad::TooLarge;
    }
    close(file);
    *size = result == KitLoad::Loaded ? got : 0;
    return result;
}
