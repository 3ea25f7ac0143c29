// Host calls of the archive tool on POSIX systems (see archive_host.h).
#include "tools/archive_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Converters are opened once per character set and kept to the end; a run
// meets two sets at most (the archive's and the host's).
constexpr int MaxConverters = 4;
// Cache of opened converters. A name of 24 bytes or more, or any set past the fourth, is never
// kept, and the caller then closes its converter after one decoding.
struct HostState {
    struct {
        char charset[24];
        iconv_t converter;
    } converters[MaxConverters];
    int converterCount;
} host;

// The converter for charset, or iconv_t(-1); *temporary when the caller must close it.
iconv_t ConverterFor(const char* charset, bool* temporary)
{
    *temporary = false;
    // A linear search by name. A set that failed to open is kept too, as iconv_t(-1), so asking
    // for it again returns the failure without calling iconv_open again.
    for (int i = 0; i < host.converterCount; i++) {
        if (std::strcmp(host.converters[i].charset, charset) == 0) {
            return host.converters[i].converter;
        }
    }
    // Asks for UTF-32LE output, so every four output bytes make one code point for HostDecodeText
    // to copy out.
    iconv_t converter = iconv_open("UTF-32LE", charset);
    // Kept only while a slot is free and the name fits with its terminator. Otherwise *temporary
    // tells the caller to close the converter, unless opening it failed.
    if (host.converterCount < MaxConverters && std::strlen(charset) < sizeof host.converters[0].charset) {
        auto& kept = host.converters[host.converterCount++];
        std::strcpy(kept.charset, charset);
        kept.converter = converter;
    } else {
        *temporary = converter != iconv_t(-1);
    }
    return converter;
}

// Paths this run created, for the signal handler: a fixed table of
// copies, changed only while the caught signals are blocked.
constexpr int MaxTracked = 1 << 18;
struct Tracked {
    char* path;
    bool isFolder;
};
// OnInterrupt reads count asynchronously, hence volatile sig_atomic_t. paths stays null until
// HostCatchInterruptions, and until then nothing is tracked.
struct TrackState {
    Tracked* paths;  // MaxTracked, allocated once
    volatile sig_atomic_t count;
    sigset_t caught;
} tracking;

// Runs newest first, so files and inner folders go before the folders holding them, and rmdir
// finds those folders empty. Failures are ignored, so a folder that is not empty stays.
void RemoveTracked()
{
    for (int i = tracking.count - 1; i >= 0; i--) {
        if (tracking.paths[i].isFolder) {
            rmdir(tracking.paths[i].path);
        } else {
            unlink(tracking.paths[i].path);
        }
    }
}

// Runs with all three caught signals blocked (sa_mask), so a second signal waits until it ends. It
// uses only write and _exit, so no atexit handler or stdio flush runs.
void OnInterrupt(int signal)
{
    RemoveTracked();
    // Any signal other than SIGINT and SIGTERM is reported as SIGHUP, since only these three are
    // installed.
    const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM"
                                                                       : "SIGHUP";
    const char* parts[] = {"torvalen-archive: interrupted by ", name, "; what this run created was removed\n"};
    for (const char* part : parts) {
        ssize_t written = write(STDERR_FILENO, part, std::strlen(part));
        (void)written;
    }
    _exit(1);
}

// Scope guard: blocks the caught signals for its lifetime, then restores the exact previous mask,
// so a surrounding HostHoldInterruptions hold survives.
struct BlockSignals {
    sigset_t old;
    BlockSignals() { sigprocmask(SIG_BLOCK, &tracking.caught, &old); }
    ~BlockSignals() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// Only regular files carry a size. Links, FIFOs and devices all become Other. mode keeps the
// permission bits plus setuid, setgid and sticky (07777).
HostEntry EntryFromStat(const struct stat& st)
{
    HostEntry entry {};
    entry.kind = S_ISREG(st.st_mode)   ? HostEntryKind::File
                 : S_ISDIR(st.st_mode) ? HostEntryKind::Folder
                                       : HostEntryKind::Other;
    entry.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    entry.modifiedSeconds = st.st_mtim.tv_sec;
    entry.modifiedNanoseconds = st.st_mtim.tv_nsec;
    entry.device = uint64_t(st.st_dev);
    entry.fileId = uint64_t(st.st_ino);
    entry.mode = uint32_t(st.st_mode & 07777);
    return entry;
}

}  // namespace

void HostStartProgram()
{
    // Output is never translated.
}

// Counts the CPUs this thread may run on, which can be fewer than the machine has. The fallback,
// hardware_concurrency, may be 0, hence the max with 1.
int HostProcessorCount()
{
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        return std::max(CPU_COUNT(&cpus), 1);
    }
    return std::max(int(std::thread::hardware_concurrency()), 1);
}

bool HostDecodeText(const char* charset, const std::string& text, std::vector<int32_t>* units)
{
    units->clear();
    bool temporary;
    iconv_t converter = ConverterFor(charset, &temporary);
    if (converter == iconv_t(-1)) {
        return false;
    }
    // Resets the shift state, which a kept converter may still carry from the previous text.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    // Every code point takes at least one input byte.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    // out is rewritten from its start on each pass, and finished code points are copied out before
    // the error is handled. For "A\xFFB" in UTF-8, the first pass yields 65 and stops at 0xFF,
    // which is kept as -1 - 255 = -256. The second pass yields 66 and ends.
    while (inLeft > 0) {
        char* to = out.data();
        size_t outLeft = out.size();
        size_t result = iconv(converter, &in, &inLeft, &to, &outLeft);
        // Reads only the whole 4-byte units this pass wrote.
        for (const char* p = out.data(); p + 4 <= to; p += 4) {
            uint32_t unit;
            std::memcpy(&unit, p, 4);
            units->push_back(int32_t(unit));
        }
        // A call that did not fail has consumed all the input.
        if (result != size_t(-1)) {
            break;
        }
        // A byte that starts no character (EILSEQ) or a character cut short
        // at the end (EINVAL): that byte stays as it was and the rest goes on.
        units->push_back(-1 - int32_t(uint8_t(*in)));
        in++;
        inLeft--;
        // Resets the state after the skipped byte, so decoding resumes cleanly at the next one.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    if (temporary) {
        iconv_close(converter);
    }
    return true;
}

void HostCatchInterruptions()
{
    // Allocated once, zeroed and never freed. If calloc fails, paths stays null and
    // HostTrackCreated records nothing.
    tracking.paths = static_cast<Tracked*>(std::calloc(MaxTracked, sizeof(Tracked)));
    sigemptyset(&tracking.caught);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&tracking.caught, signal);
    }
    // The same set is blocked during the handler, by BlockSignals and by HostHoldInterruptions.
    action.sa_mask = tracking.caught;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

void HostTrackCreated(const std::string& path, bool isFolder)
{
    // Before HostCatchInterruptions, or past 262144 (1 << 18) paths, a path silently goes
    // untracked.
    if (!tracking.paths || tracking.count >= MaxTracked) {
        return;
    }
    char* copy = strdup(path.c_str());
    if (!copy) {
        return;
    }
    BlockSignals blocked;
    // The slot is filled before count grows, so RemoveTracked never reads an unfilled entry.
    tracking.paths[tracking.count] = {copy, isFolder};
    tracking.count = tracking.count + 1;
}

void HostHoldInterruptions(bool hold)
{
    // Saves no previous mask: releasing unblocks all three signals, even if they were blocked
    // before the hold.
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &tracking.caught, nullptr);
}

void HostRemoveCreated()
{
    BlockSignals blocked;
    // errno is saved so that a caller reporting the failure that led here still sees its cause.
    int saved = errno;
    RemoveTracked();
    errno = saved;
    // Freeing the copies and zeroing count means a later interruption removes nothing a second
    // time.
    HostKeepCreated();
}

void HostKeepCreated()
{
    BlockSignals blocked;
    for (int i = 0; i < tracking.count; i++) {
        std::free(tracking.paths[i].path);
    }
    tracking.count = 0;
}

bool HostDescribePath(const char* path, HostEntry* entry)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        return false;
    }
    *entry = EntryFromStat(st);
    return true;
}

bool HostDescribe(int file, HostEntry* entry)
{
    struct stat st;
    if (fstat(file, &st) != 0) {
        return false;
    }
    *entry = EntryFromStat(st);
    return true;
}

bool HostLookAt(int folder, const char* name, HostEntry* entry)
{
    struct stat st;
    // A missing name counts as success with kind Missing. Any other errno returns false.
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            return false;
        }
        *entry = HostEntry {};
        entry->kind = HostEntryKind::Missing;
        return true;
    }
    *entry = EntryFromStat(st);
    return true;
}

int HostOpenFolder(const char* path)
{
    // Follows links, since path is the user's own argument. O_DIRECTORY makes anything but a
    // folder fail.
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int HostOpenFolderAt(int folder, const char* name)
{
    return openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool HostListFolder(int folder, std::vector<std::string>* names)
{
    names->clear();
    // fdopendir takes over the descriptor and closedir closes it, so a duplicate is used and the
    // caller's folder stays open.
    int own = dup(folder);
    if (own < 0) {
        return false;
    }
    DIR* dir = fdopendir(own);
    if (!dir) {
        close(own);
        return false;
    }
    // readdir returns null both at the end and on error. Clearing errno first tells the two apart.
    errno = 0;
    while (dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
            names->push_back(d->d_name);
        }
    }
    bool ok = errno == 0;
    closedir(dir);
    return ok;
}

int HostOpenFileForReading(int folder, const char* name, HostEntry* entry)
{
    // O_NONBLOCK: a FIFO put there after it was looked at is not waited on.
    int file = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) {
        return -1;
    }
    struct stat st;
    // The check is made on the opened descriptor, so a file swapped in after a lookup is still
    // checked. A folder, FIFO or device is closed and fails with EINVAL.
    if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(file);
        errno = EINVAL;
        return -1;
    }
    *entry = EntryFromStat(st);
    return file;
}

int64_t HostRead(int file, uint8_t* buffer, uint64_t size)
{
    ssize_t n;
    do {
        // At most 1 GiB (1u << 30) per call, and a short count is returned as is. Only EINTR is
        // retried.
        n = read(file, buffer, size_t(std::min<uint64_t>(size, 1u << 30)));
    } while (n < 0 && errno == EINTR);
    return n;
}

int HostMakeFolder(const char* path, bool* created)
{
    *created = mkdir(path, 0777) == 0;
    // EEXIST is accepted whatever stands there. The open that follows fails unless it is a folder,
    // or for this form a link to one.
    if (!*created && errno != EEXIST) {
        return -1;
    }
    return HostOpenFolder(path);
}

int HostMakeFolderAt(int folder, const char* name, bool* created)
{
    *created = mkdirat(folder, name, 0777) == 0;
    if (!*created && errno != EEXIST) {
        return -1;
    }
    return HostOpenFolderAt(folder, name);
}

bool HostPlaceTemporaryAt(int folder, int file, const std::string& temporaryName, const char* name)
{
    // umask can only be read by setting it, so it is set to 0 and restored at once. With umask 022
    // the file gets 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(file, 0666 & ~mask) == 0;
    // close runs even when fchmod failed, and either failure fails the call.
    ok = close(file) == 0 && ok;
    if (!ok) {
        return false;
    }
    if (renameat2(folder, temporaryName.c_str(), folder, name, RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Only EINVAL or ENOSYS, meaning the flag is unsupported, falls back. EEXIST and other errors
    // fail here.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a second link, which never replaces either.
    if (linkat(folder, temporaryName.c_str(), folder, name, 0) != 0) {
        return false;
    }
    // Once the file is linked under name it is in place, so a failure to remove the temporary name
    // is ignored.
    unlinkat(folder, temporaryName.c_str(), 0);
    return true;
}

void HostRemoveAt(int folder, const char* name)
{
    int saved = errno;
    unlinkat(folder, name, 0);
    errno = saved;
}

int HostCreateFileAt(int folder, const char* name)
{
    // With O_CREAT, O_EXCL fails on any existing entry, links included. The 0600 mode is further
    // reduced by the umask.
    return openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
}

bool HostWriteAll(int file, const uint8_t* data, size_t size)
{
    size_t done = 0;
    // Loops over short writes and retries EINTR. A return of 0 counts as failure, so the loop
    // cannot spin.
    while (done < size) {
        ssize_t n = write(file, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

void HostSetModificationTime(int file, int64_t seconds, int64_t nanoseconds)
{
    // UTIME_OMIT leaves the access time (times[0]) unchanged. Any failure of futimens goes
    // unreported.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long(nanoseconds);
    futimens(file, times);
}

bool HostClose(int file)
{
    return close(file) == 0;
}

int HostCreateTemporaryBeside(const std::string& finalPath, std::string* temporaryPath)
{
    // "out/a.tar" gives folder "out/" and base "a.tar", so the pattern "out/.a.tar.XXXXXX" sits
    // beside the final file. With no slash, the current folder is used.
    size_t slash = finalPath.rfind('/');
    std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    // mkstemp creates with O_EXCL: a link or FIFO planted at the name makes it pick another.
    std::string pattern = folder + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp replaces the six Xs in place, hence the writable copy.
    int file = mkostemp(name.data(), O_CLOEXEC);
    if (file < 0) {
        return -1;
    }
    *temporaryPath = name.data();
    return file;
}

bool HostCommitTemporary(int file, const std::string& temporaryPath, const std::string& finalPath, uint32_t mode)
{
    mode_t mask = umask(0);
    umask(mask);
    // A non-zero mode is applied as given, regardless of the umask. rename here replaces whatever
    // is at finalPath.
    bool ok = fchmod(file, mode != 0 ? mode_t(mode) : 0666 & ~mask) == 0;
    ok = close(file) == 0 && ok;
    return ok && rename(temporaryPath.c_str(), finalPath.c_str()) == 0;
}

void HostRemoveTemporary(const std::string& temporaryPath)
{
    int saved = errno;
    unlink(temporaryPath.c_str());
    errno = saved;
}

// For "out/new/a.tar" where only "out" exists, stat fails twice, rest becomes "new/a.tar", and
// *absolute becomes realpath("out") followed by "/new/a.tar".
bool HostLimitsFor(const std::string& path, HostNameLimits* limits, std::string* absolute)
{
    // The deepest ancestor that exists; the names after it are still to be created.
    std::string existing = path.empty() ? "." : path, rest;
    struct stat st;
    while (stat(existing.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return false;
        }
        size_t slash = existing.find_last_of('/');
        // Runs of slashes are stepped over, so "a//b" splits into "a" and "b". A slash at index 0
        // leaves "/" as the parent.
        while (slash != std::string::npos && slash > 0 && existing[slash - 1] == '/') {
            slash--;
        }
        std::string last = slash == std::string::npos ? existing : existing.substr(slash + 1);
        // A trailing slash gives an empty last name, which adds nothing to rest.
        while (!last.empty() && last.back() == '/') {
            last.pop_back();
        }
        if (!last.empty()) {
            rest = rest.empty() ? last : last + "/" + rest;
        }
        existing = slash == std::string::npos ? "." : slash == 0 ? "/"
                                                                 : existing.substr(0, slash);
    }
    // realpath resolves links and relative parts, so the limits are measured on the real ancestor.
    char* real = realpath(existing.c_str(), nullptr);
    if (!real) {
        return false;
    }
    std::string base = real;
    std::free(real);
    long nameMax = pathconf(base.c_str(), _PC_NAME_MAX);
    long pathMax = pathconf(base.c_str(), _PC_PATH_MAX);
    // pathconf returns -1 when no limit applies or on error, and the compile-time NAME_MAX and
    // PATH_MAX stand in then.
    limits->nameMax = nameMax > 0 ? uint64_t(nameMax) : uint64_t(NAME_MAX);
    limits->pathMax = pathMax > 0 ? uint64_t(pathMax) : uint64_t(PATH_MAX);
    *absolute = rest.empty() ? base : base == "/" ? "/" + rest
                                                  : base + "/" + rest;
    return true;
}
