// torvalen-archive: packs a folder into an archive and lists, extracts,
// prints and verifies archives. Reading goes through the archive library;
// the tool's own files use the C library directly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "build_config.h"
#include "tools/archive_writer.h"

namespace {

namespace fs = std::filesystem;

// Returned when a command itself fails: a refused archive, a fault found, a write that did not
// complete.
constexpr int ExitFailure = 1;
// Returned for a command line the tool cannot use: no command, an unknown command or option, a bad
// value, or the wrong count of arguments.
constexpr int ExitUsage = 2;

const char* const UsageText =
    "usage: torvalen-archive COMMAND [options] ARGS\n"
    "  pack DIR OUT.dat      pack a folder tree into an archive\n"
    "  list ARCHIVE          one line per entry: path, size, stored size, created, modified\n"
    "  extract ARCHIVE DIR   unpack every entry below DIR\n"
    "  cat ARCHIVE PATH      write one file's bytes to standard output\n"
    "  verify ARCHIVE        open the archive and decode every entry\n"
    "Every command takes --key STRING (default: the build's key; --key \"\" for none).\n"
    "torvalen-archive COMMAND --help shows a command's options.\n";

// One command: its name is matched against argv[1], positionals is the exact count of plain
// arguments main demands, and text is printed for that command's --help.
struct CommandHelp {
    const char* name;
    int positionals;
    const char* text;
};

// main scans every entry for the command name, and ParseArguments reads the name back to decide
// which options are allowed.
const CommandHelp Commands[] = {
    {"pack", 2,
     "usage: torvalen-archive pack DIR OUT.dat [options]\n"
     "Packs the folder DIR (files and folders, empty ones included) into OUT.dat.\n"
     "  --version N       archive version 0 to 4 (default 4)\n"
     "  --code-page N     code page of the names, version 4 only (default 932)\n"
     "  --no-compress     store every file as it is\n"
     "  --level N         1: fast (hundreds of MB/s), 2: smallest (default)\n"
     "  --jobs N          compress on N threads (default: one per core); the archive is the same\n"
     "  --progress        show progress on standard error even when it is not a terminal\n"
     "  --quiet           never show progress (default: shown on a terminal, for packs over half a second)\n"
     "  --key STRING      key string (default: the build's); --key \"\" for the default key\n"
     "  --fallback-key    scramble with the fallback key instead of a derived one\n"},
    {"list", 1,
     "usage: torvalen-archive list ARCHIVE [--key STRING]\n"
     "Prints one line per entry: path inside the archive (folders end in /), size,\n"
     "stored size (- when stored uncompressed), creation and modification time (UTC).\n"},
    {"extract", 2,
     "usage: torvalen-archive extract ARCHIVE DIR [--key STRING]\n"
     "Unpacks every entry below DIR (created if missing). The whole archive is checked\n"
     "first: an archive with a damaged entry, a name that would leave DIR or holds a\n"
     "control byte, or two entries of one name in a folder leaves DIR as it was.\n"
     "Symbolic links met inside DIR are refused.\n"},
    {"cat", 2,
     "usage: torvalen-archive cat ARCHIVE PATH [--key STRING]\n"
     "Writes the bytes of the file PATH inside the archive to standard output.\n"},
    {"verify", 1,
     "usage: torvalen-archive verify ARCHIVE [--key STRING]\n"
     "Opens the archive and reads and decodes every entry; reports each fault.\n"},
};

enum class ProgressChoice {
    OnTerminal,  // when standard error is a terminal
    Always,
    Never,
};

// Parsed command line with each option's default. hasKeyString goes false only for --key "", and
// OpenForReading then passes no key. jobs stays 0 unless --jobs gives 1 or more. codePageGiven
// lets main tell a default code page from a chosen one.
struct Arguments {
    const CommandHelp* command = nullptr;
    std::vector<std::string> positionals;
    bool hasKeyString = true;
    std::string keyString = TORVALEN_ARCHIVE_KEY;
    int version = 4;
    uint32_t codePage = 932;
    bool codePageGiven = false;
    bool compress = true;
    int level = EncoderBestLevel;
    int jobs = 0;
    ProgressChoice progress = ProgressChoice::OnTerminal;
    bool fallbackKey = false;
    bool help = false;
};

// Bytes 0x00 to 0x1F and 0x7F; bytes of 0x80 and above pass, so the bytes of multibyte names are
// printed as they are.
bool IsControlByte(char c)
{
    return uint8_t(c) < 0x20 || uint8_t(c) == 0x7F;
}

// The text with every control byte written as \xHH: names from an archive
// may hold any byte, and none of them may start a line or drive a terminal.
std::string Escaped(const std::string& text)
{
    // Example: "a" then a newline then "b" comes out as a\x0Ab. The five-byte buffer holds the
    // four characters of \xHH and the terminator.
    std::string shown;
    for (char c : text) {
        if (!IsControlByte(c)) {
            shown += c;
            continue;
        }
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(uint8_t(c)));
        shown += escape;
    }
    return shown;
}

// Messages often carry paths from an archive or the command line, so they are escaped like names
// before they reach standard error.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "torvalen-archive: %s\n", Escaped(message).c_str());
    return ExitFailure;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "torvalen-archive: %s (see --help)\n", Escaped(message).c_str());
    return ExitUsage;
}

// Accepts only a whole decimal number within low to high. "12x" fails because end stops at "x",
// and a value too large for long fails through ERANGE in errno. strtol still skips leading spaces
// and takes a sign.
bool ParseNumber(const std::string& text, long low, long high, long* value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

// Options may stand anywhere; "--" ends them. Returns 0, or an exit code.
int ParseArguments(int argc, char** argv, Arguments* args)
{
    bool optionsEnded = false;
    // Starts at 2 because argv[1] is the command. A lone "-", and every argument after "--",
    // counts as a positional argument.
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            args->positionals.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name=value" is split at the first "="; without "=", takeValue consumes the next
        // argument instead, so "--level 1" and "--level=1" mean the same.
        std::string name = a, value;
        bool hasValue = false;
        size_t equals = a.find('=');
        if (equals != std::string::npos) {
            name = a.substr(0, equals);
            value = a.substr(equals + 1);
            hasValue = true;
        }
        // Options marked for pack are unknown to every other command, so they end in the usage
        // error below. This needs args->command, which main sets before the call.
        bool isPack = std::strcmp(args->command->name, "pack") == 0;
        auto takeValue = [&]() {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        long number = 0;
        // Parsing goes on after --help, so an unknown option later on the line still ends in a
        // usage error rather than the help text.
        if (name == "--help" || name == "-h") {
            args->help = true;
        } else if (name == "--key") {
            if (!takeValue()) return UsageError("--key needs a value");
            // --key "" leaves both an empty string and hasKeyString false, and the archive is then
            // opened with no key string.
            args->hasKeyString = !value.empty();
            args->keyString = value;
        } else if (isPack && name == "--version") {
            if (!takeValue() || !ParseNumber(value, 0, ArchiveMaxVersion, &number))
                return UsageError("--version needs a number from 0 to 4");
            args->version = int(number);
        } else if (isPack && name == "--code-page") {
            // The upper bound keeps the value within uint32_t, so the cast below cannot change it.
            if (!takeValue() || !ParseNumber(value, 0, 0x7FFFFFFF, &number))
                return UsageError("--code-page needs a number");
            args->codePage = uint32_t(number);
            args->codePageGiven = true;
        } else if (isPack && name == "--no-compress" && !hasValue) {
            args->compress = false;
        } else if (isPack && name == "--level") {
            if (!takeValue() || !ParseNumber(value, EncoderFastestLevel, EncoderBestLevel, &number))
                return UsageError("--level needs a number from " + std::to_string(EncoderFastestLevel) + " to " +
                                  std::to_string(EncoderBestLevel));
            args->level = int(number);
        } else if (isPack && name == "--jobs") {
            if (!takeValue() || !ParseNumber(value, 1, MaxPackJobs, &number))
                return UsageError("--jobs needs a number from 1 to " + std::to_string(MaxPackJobs));
            args->jobs = int(number);
        } else if (isPack && name == "--progress" && !hasValue) {
            args->progress = ProgressChoice::Always;
        } else if (isPack && name == "--quiet" && !hasValue) {
            args->progress = ProgressChoice::Never;
        } else if (isPack && name == "--fallback-key" && !hasValue) {
            args->fallbackKey = true;
        } else {
            return UsageError("unknown option " + a + " for " + args->command->name);
        }
    }
    return 0;
}

// ---- Reading an open archive through the library ----
// The open refused archives whose folders do not form a tree, list an entry
// twice or nest deeper than ArchiveMaxFolderDepth, so every walk below is
// finite, shallow and visits each entry once.

using Contents = std::unique_ptr<uint8_t, decltype(&KitFree)>;

// The name is taken by its length, not by a terminator, so every byte the archive holds for it is
// kept, and IsSafeName then sees them all.
std::string EntryName(const Archive& archive, const ArchiveFileEntry* entry)
{
    size_t length;
    const char* name = ArchiveEntryName(&archive, entry, &length);
    return std::string(name, length);
}

bool IsDirectory(const ArchiveFileEntry* entry)
{
    return (entry->attributes & ArchiveAttributeDirectory) != 0;
}

// Reads one file's contents; "" or what is wrong.
std::string ReadContents(const Archive& archive, const ArchiveFileEntry* entry, Contents* contents)
{
    // The buffer is handed to contents even when reading fails, so whatever the library allocated
    // is freed through KitFree. An empty string means the entry was read and decoded.
    uint8_t* bytes = nullptr;
    ArchiveError error = ReadArchiveEntry(&archive, entry, &bytes);
    contents->reset(bytes);
    return error == ArchiveError::None ? "" : ArchiveErrorText(error);
}

// Decides whether a name from the archive may become one file or folder name inside the target: no
// empty name, no "." or "..", no separator, no control byte.
bool IsSafeName(const std::string& name, int charCodeType)
{
    if (name.empty() || name == "." || name == "..") return false;
    // "/" separates on this host whatever the code page, even as the second
    // byte of a two-byte character; "\\" only where a character begins.
    if (name.find('/') != std::string::npos || HasArchiveSeparator(charCodeType, name.c_str())) return false;
    // A control byte in a file name would reach terminals and scripts that list the folder.
    for (char c : name)
        if (IsControlByte(c)) return false;
    return true;
}

// Calls visit(path, entry) for every entry below the folder, depth first in table order.
template <typename Visit>
void WalkFolder(const Archive& archive, const ArchiveDirectory* folder, const std::string& prefix, Visit& visit)
{
    // Each entry is visited before its subfolder is walked, so a folder's line comes before its
    // contents, and paths join names with "/".
    for (uint32_t i = 0; i < folder->entryCount; i++) {
        const ArchiveFileEntry* entry = ArchiveEntryAt(&archive, folder, i);
        std::string path = prefix + EntryName(archive, entry);
        visit(path, entry);
        if (IsDirectory(entry)) WalkFolder(archive, ArchiveSubdirectory(&archive, entry), path + "/", visit);
    }
}

int OpenForReading(const Arguments& args, Archive* archive)
{
    // stat follows links and tests the file's type, and access checks that this process may read
    // it. Both come before the library opens anything.
    const std::string& path = args.positionals[0];
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || access(path.c_str(), R_OK) != 0)
        return Fail("cannot read " + path + ": " + std::strerror(errno));
    // Opening a FIFO or a device would wait for a writer or touch the device.
    if (!S_ISREG(info.st_mode)) return Fail(path + " is not a regular file");
    *archive = Archive {};
    // Returns 0 with archive open, or an exit code after a message. The archive is reset first, so
    // the library starts from an empty one.
    ArchiveError reason;
    if (OpenArchiveFileWithReason(archive, path.c_str(), args.hasKeyString ? args.keyString.c_str() : nullptr,
                                  &reason) == 0)
        return 0;
    // Under another key whose bytes differ only here and there the magic can
    // still read right, and then the tables come out as nonsense.
    bool tables = reason != ArchiveError::NotAnArchive && reason != ArchiveError::CannotOpenFile &&
                  reason != ArchiveError::OutOfMemory && reason != ArchiveError::ReadFailed;
    // Failures other than the four above, such as a table fault, get a hint that the key may be
    // the cause. A missing or unreadable file gets only the reason.
    return Fail(path + ": " + (tables ? "not an archive this key opens, or a damaged one: " : "") +
                ArchiveErrorText(reason));
}

std::string FormatTime(uint64_t fileTime)
{
    // The file time is converted to Unix seconds. A time gmtime_r cannot break down, or a year too
    // wide for the 32-byte text, shows as "?".
    time_t seconds = time_t(UnixSecondsFromFileTime(fileTime));
    struct tm utc;
    char text[32];
    if (!gmtime_r(&seconds, &utc) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc)) return "?";
    return text;
}

// ---- Commands ----

// A tree whose folders nest deeper than the reader accepts; "" when there is
// none. Stops at the first such folder, so it never holds more than the
// limit's worth of open folders.
std::string FolderNestedTooDeep(const std::string& root)
{
    // A failure to read a folder ends the loop with no finding. The tree is then not refused here,
    // and the pack itself meets the failure.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // depth() is 0 for entries directly inside root, so the +1 counts a top folder as one
        // level deep. Links to folders are passed over, since the iterator does not enter them.
        if (it->is_directory(error) && !it->is_symlink(error) && it.depth() + 1 > ArchiveMaxFolderDepth)
            return it->path().string();
    }
    return "";
}

// start times the whole pack; lastShown limits how often a line is written. finished stops any
// call after the final line from printing again.
struct PackProgress {
    std::chrono::steady_clock::time_point start, lastShown;
    bool terminal = false;  // one line rewritten in place; otherwise a line a second, for logs
    bool shown = false;
    bool finished = false;
};

// On a terminal: nothing for the first 500 ms, then at most one update every 100 ms, and a final
// line only if something was shown. Elsewhere: one line a second and always a final line. Example:
// 50 of 200 MiB prints "packing  25% (50.0 of 200.0 MiB)". A total of 0 counts as 100%.
void ShowPackProgress(uint64_t done, uint64_t total, void* context)
{
    auto* p = static_cast<PackProgress*>(context);
    if (p->finished) return;
    auto now = std::chrono::steady_clock::now();
    bool last = done >= total;
    if (p->terminal) {
        if (!last && now - p->start < std::chrono::milliseconds(500)) return;
        if (!last && p->shown && now - p->lastShown < std::chrono::milliseconds(100)) return;
        if (!p->shown && last) return;  // a quick pack shows nothing
    } else if (!last && now - p->lastShown < std::chrono::seconds(1)) {
        return;
    }
    p->shown = true;
    p->lastShown = now;
    p->finished = last;
    double mib = 1024.0 * 1024.0;
    std::fprintf(stderr, "%spacking %3d%% (%.1f of %.1f MiB)", p->terminal ? "\r" : "",
                 total ? int(done * 100 / total) : 100, double(done) / mib, double(total) / mib);
    if (last) std::fprintf(stderr, " in %.2f s", std::chrono::duration<double>(now - p->start).count());
    if (last || !p->terminal) std::fputc('\n', stderr);
}

int Pack(const Arguments& args)
{
    // The depth check runs before the writer is called, so a tree the reader would refuse is
    // reported before any output file is touched.
    std::string tooDeep = FolderNestedTooDeep(args.positionals[0]);
    if (!tooDeep.empty())
        return Fail("refusing to pack: " + tooDeep + " nests deeper than " + std::to_string(ArchiveMaxFolderDepth) +
                    " folders, which the reader refuses");
    ArchiveWriteOptions options;
    options.version = args.version;
    options.codePage = args.codePage;
    options.hasKeyString = args.hasKeyString;
    options.keyString = args.keyString;
    options.fallbackKey = args.fallbackKey;
    options.compress = args.compress;
    // The level was already range-checked; this catches a level that passed the range but has no
    // encoder settings.
    if (!EncoderSettingsForLevel(args.level, &options.encoder)) return UsageError("no such --level");
    options.jobs = args.jobs;
    PackProgress progress;
    progress.start = progress.lastShown = std::chrono::steady_clock::now();
    progress.terminal = isatty(STDERR_FILENO);
    // With --quiet, or when standard error is not a terminal and --progress was not given, no
    // progress callback is set.
    if (args.progress == ProgressChoice::Always || (args.progress == ProgressChoice::OnTerminal && progress.terminal)) {
        options.progress = ShowPackProgress;
        options.progressContext = &progress;
    }
    std::string error;
    if (PackArchiveDirectory(args.positionals[0].c_str(), args.positionals[1].c_str(), options, &error) != 0)
        return Fail(error);
    return 0;
}

int List(const Arguments& args)
{
    Archive archive;
    if (int rc = OpenForReading(args, &archive)) return rc;
    // Tab-separated columns: path, size, stored size, creation time, modification time. Folders
    // get "-" for both sizes, and files stored uncompressed get "-" for the stored size.
    auto visit = [&](const std::string& path, const ArchiveFileEntry* e) {
        std::string shown = Escaped(path);
        std::string created = FormatTime(e->creationTime), modified = FormatTime(e->lastWriteTime);
        if (IsDirectory(e)) {
            std::printf("%s/\t-\t-\t%s\t%s\n", shown.c_str(), created.c_str(), modified.c_str());
        } else if (IsArchiveEntryCompressed(&archive, e)) {
            std::printf("%s\t%u\t%u\t%s\t%s\n", shown.c_str(), e->size, e->compressedSize, created.c_str(),
                        modified.c_str());
        } else {
            std::printf("%s\t%u\t-\t%s\t%s\n", shown.c_str(), e->size, created.c_str(), modified.c_str());
        }
    };
    WalkFolder(archive, ArchiveRootDirectory(&archive), "", visit);
    CloseArchive(&archive);
    // Flushing here makes a failed write to standard output, such as a full disk or a closed pipe,
    // end in failure instead of being lost at exit.
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the listing");
}

// Loops because write may take fewer bytes than asked. An interrupted write is retried, and a
// write of 0 bytes counts as failure so the loop cannot spin.
bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

void SetModificationTime(int fd, uint64_t fileTime)
{
    int64_t seconds = UnixSecondsFromFileTime(fileTime);
    // The file time counts 100 ns units. What is left below whole seconds becomes nanoseconds:
    // 1234567 units left give 123456700 ns.
    int64_t units = int64_t(fileTime - FileTimeFromUnix(seconds, 0));  // below one second
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long(units * 100);
    futimens(fd, times);
}

// Everything extract would meet in one folder, before anything is written:
// safe names, no name twice (the host holds one file or folder per name),
// and every file read and decoded. "" or what is wrong.
std::string CheckFolderForExtract(const Archive& archive, const ArchiveDirectory* folder, const std::string& prefix)
{
    // The set covers only the names of one folder, since entries of one name are refused only
    // within a single folder. Each file's contents are freed at the end of its iteration, so one
    // decoded file is held at a time.
    std::set<std::string> names;
    for (uint32_t i = 0; i < folder->entryCount; i++) {
        const ArchiveFileEntry* entry = ArchiveEntryAt(&archive, folder, i);
        std::string name = EntryName(archive, entry);
        std::string path = prefix + name;
        if (!IsSafeName(name, archive.charCodeType)) return "unsafe name \"" + path + "\"";
        if (!names.insert(name).second) return "two entries named \"" + path + "\" in one folder";
        if (IsDirectory(entry)) {
            std::string fault = CheckFolderForExtract(archive, ArchiveSubdirectory(&archive, entry), path + "/");
            if (!fault.empty()) return fault;
            continue;
        }
        Contents contents(nullptr, KitFree);
        std::string fault = ReadContents(archive, entry, &contents);
        if (!fault.empty()) return path + ": " + fault;
    }
    return "";
}

// Unpacks one folder's entries into the open folder dirFd; paths are built only for messages.
bool ExtractFolder(const Archive& archive, const ArchiveDirectory* folder, int dirFd, const std::string& prefix,
                   std::string* error)
{
    for (uint32_t i = 0; i < folder->entryCount; i++) {
        const ArchiveFileEntry* entry = ArchiveEntryAt(&archive, folder, i);
        std::string name = EntryName(archive, entry);
        std::string path = prefix + name;
        if (IsDirectory(entry)) {
            // An existing folder at the name is used, so extracting into a target that already
            // holds files merges into it.
            if (mkdirat(dirFd, name.c_str(), 0755) != 0 && errno != EEXIST) {
                *error = "cannot create folder " + path + ": " + std::strerror(errno);
                return false;
            }
            // O_NOFOLLOW with O_DIRECTORY makes a link or a non-folder already at the name fail,
            // instead of leading the extraction somewhere else.
            int childFd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0) {
                *error = "refusing " + path + ": not a plain folder (" + std::strerror(errno) + ")";
                return false;
            }
            bool ok = ExtractFolder(archive, ArchiveSubdirectory(&archive, entry), childFd, path + "/", error);
            // The folder's time is set only after its entries are written, because creating them
            // changes the folder's modification time.
            if (ok) SetModificationTime(childFd, entry->lastWriteTime);
            close(childFd);
            if (!ok) return false;
            continue;
        }
        Contents contents(nullptr, KitFree);
        std::string fault = ReadContents(archive, entry, &contents);
        if (!fault.empty()) {
            *error = path + ": " + fault;  // the archive changed since it was checked
            return false;
        }
        // O_TRUNC overwrites an existing plain file of that name; O_NOFOLLOW refuses a link at the
        // name, so nothing outside the target is written through it.
        int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            *error = "refusing " + path + ": cannot create it as a plain file (" + std::strerror(errno) + ")";
            return false;
        }
        bool written = WriteAll(fd, contents.get(), entry->size);
        if (written) SetModificationTime(fd, entry->lastWriteTime);
        // A failed close counts as a failed write, because a write error may only show up when the
        // file is closed.
        if (close(fd) != 0) written = false;
        if (!written) {
            *error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

int Extract(const Arguments& args)
{
    Archive archive;
    if (int rc = OpenForReading(args, &archive)) return rc;
    // The whole archive is checked before anything is written, so a refused
    // archive leaves the target as it was.
    std::string fault = CheckFolderForExtract(archive, ArchiveRootDirectory(&archive), "");
    if (!fault.empty()) {
        CloseArchive(&archive);
        return Fail("refusing to extract: " + fault);
    }
    const std::string& target = args.positionals[1];
    // The target may already exist. Only names below it are opened with O_NOFOLLOW, so the target
    // itself may be a link to a folder.
    if (mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
        CloseArchive(&archive);
        return Fail("cannot create " + target + ": " + std::strerror(errno));
    }
    int fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        CloseArchive(&archive);
        return Fail("cannot open folder " + target + ": " + std::strerror(errno));
    }
    std::string error;
    // On the first failure extraction stops, and what was already written stays in place.
    bool ok = ExtractFolder(archive, ArchiveRootDirectory(&archive), fd, "", &error);
    close(fd);
    CloseArchive(&archive);
    return ok ? 0 : Fail(error);
}

int Cat(const Arguments& args)
{
    Archive archive;
    if (int rc = OpenForReading(args, &archive)) return rc;
    const std::string& path = args.positionals[1];
    const ArchiveFileEntry* entry = FindArchiveEntry(&archive, path.c_str());
    if (!entry) {
        CloseArchive(&archive);
        return Fail("no file " + path + " in " + args.positionals[0]);
    }
    Contents contents(nullptr, KitFree);
    std::string fault = ReadContents(archive, entry, &contents);
    // The size is copied out while the archive is open, because entry belongs to the archive that
    // the next line closes.
    uint32_t size = entry->size;
    CloseArchive(&archive);
    if (!fault.empty()) return Fail(path + ": " + fault);
    if (!WriteAll(STDOUT_FILENO, contents.get(), size)) return Fail("cannot write to standard output");
    return 0;
}

int Verify(const Arguments& args)
{
    Archive archive;
    if (int rc = OpenForReading(args, &archive)) return rc;
    int files = 0, folders = 0, faults = 0;
    uint64_t bytes = 0;
    // A damaged file is reported and counted, and the walk goes on, so every fault in the archive
    // is listed. Only files that decoded add to bytes.
    auto visit = [&](const std::string& path, const ArchiveFileEntry* entry) {
        if (IsDirectory(entry)) {
            folders++;
            return;
        }
        files++;
        Contents contents(nullptr, KitFree);
        std::string fault = ReadContents(archive, entry, &contents);
        if (!fault.empty()) {
            std::fprintf(stderr, "%s: %s\n", Escaped(path).c_str(), fault.c_str());
            faults++;
            return;
        }
        bytes += entry->size;
    };
    WalkFolder(archive, ArchiveRootDirectory(&archive), "", visit);
    CloseArchive(&archive);
    if (faults) return Fail(std::to_string(faults) + " of " + std::to_string(files) + " files are damaged");
    std::printf("%d files, %d folders, %llu bytes: all entries read and decoded\n", files, folders,
                (unsigned long long)bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // With no command the overview goes to standard error with the usage code; asking for help
    // sends it to standard output and exits 0.
    if (argc < 2) {
        std::fputs(UsageText, stderr);
        return ExitUsage;
    }
    std::string commandName = argv[1];
    if (commandName == "--help" || commandName == "-h" || commandName == "help") {
        std::fputs(UsageText, stdout);
        return 0;
    }
    Arguments args;
    for (const CommandHelp& c : Commands)
        if (commandName == c.name) args.command = &c;
    if (!args.command) return UsageError("unknown command " + commandName);
    if (int rc = ParseArguments(argc, argv, &args)) return rc;
    // Help comes before the argument count check, so "pack --help" works without DIR or OUT.dat.
    if (args.help) {
        std::fputs(args.command->text, stdout);
        return 0;
    }
    if (int(args.positionals.size()) != args.command->positionals)
        return UsageError(std::string(args.command->name) + " takes " + std::to_string(args.command->positionals) +
                          " arguments");
    // The default version is already 4, so this fails only when --version picked another version
    // along with --code-page.
    if (args.codePageGiven && args.version != 4) return UsageError("--code-page needs --version 4");
    if (commandName == "pack") return Pack(args);
    if (commandName == "list") return List(args);
    if (commandName == "extract") return Extract(args);
    if (commandName == "cat") return Cat(args);
    // Only "verify" reaches this line, because args.command must have matched one of the five
    // names.
    return Verify(args);
}
