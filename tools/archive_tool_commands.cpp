// torvalen-archive's commands: pack, list, extract, cat and verify.
// Reading goes through the archive library; the tool's own files use the C
// library directly. Every message and name reaches the terminal through
// ShownText.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "kit/kit.h"
#include "tools/archive_host.h"
#include "tools/archive_tool.h"
#include "tools/archive_writer.h"

namespace {

void AppendEscape(std::string& shown, const char* format, unsigned value)
{
    char escape[16];
    std::snprintf(escape, sizeof escape, format, value);
    shown += escape;
}

void AppendUtf8(std::string& shown, uint32_t c)
{
    if (c < 0x80) {
        shown += char(c);
    } else if (c < 0x800) {
        shown += char(0xC0 | c >> 6);
        shown += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        shown += char(0xE0 | c >> 12);
        shown += char(0x80 | (c >> 6 & 0x3F));
        shown += char(0x80 | (c & 0x3F));
    } else {
        shown += char(0xF0 | c >> 18);
        shown += char(0x80 | (c >> 12 & 0x3F));
        shown += char(0x80 | (c >> 6 & 0x3F));
        shown += char(0x80 | (c & 0x3F));
    }
}

// Code points that change how a terminal or a line of text behaves: C1
// controls, line and paragraph separators, and the bidirectional embeddings,
// overrides and isolates, which can make a name read as another.
bool IsHiddenControl(uint32_t c)
{
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// The one way text reaches a terminal: list, verify, extract and every
// message show names and paths through it. The text is converted from its
// character set to UTF-8; a byte that does not convert, a C0 control or DEL
// is shown as \xHH, and the code points of IsHiddenControl as \uHHHH, so one
// entry is always one line and no name drives the terminal.
std::string ShownText(const char* charset, const std::string& text)
{
    std::vector<int32_t> units;
    if (!HostDecodeText(charset, text, &units)) {
        // A character set the host does not know: only ASCII is shown as it is.
        units.clear();
        for (char c : text) {
            units.push_back(uint8_t(c) < 0x80 ? int32_t(c) : -1 - int32_t(uint8_t(c)));
        }
    }
    std::string shown;
    shown.reserve(text.size());
    for (int32_t unit : units) {
        if (unit < 0) {
            AppendEscape(shown, "\\x%02X", unsigned(-1 - unit));
        } else if (unit < 0x20 || unit == 0x7F) {
            AppendEscape(shown, "\\x%02X", unsigned(unit));
        } else if (IsHiddenControl(uint32_t(unit))) {
            AppendEscape(shown, "\\u%04X", unsigned(unit));
        } else {
            AppendUtf8(shown, uint32_t(unit));
        }
    }
    return shown;
}

// Text of the host: arguments, host paths and the tool's own words.
std::string Shown(const std::string& text)
{
    return ShownText("UTF-8", text);
}

}  // namespace

// Messages pass through ShownText as a whole; names from an archive are
// shown in its character set before they are put into one.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "torvalen-archive: %s\n", Shown(message).c_str());
    return ExitFailure;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "torvalen-archive: %s (see --help)\n", Shown(message).c_str());
    return ExitUsage;
}

namespace {

// ---- Reading an open archive through the library ----
// The open refused archives whose folders do not form a tree, list an entry
// twice or nest deeper than ArchiveMaxFolderDepth, so every walk below is
// finite, shallow and visits each entry once.

using Contents = std::unique_ptr<uint8_t, decltype(&KitFree)>;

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

// The character set of the archive's names, for showing them: its code
// page in version 4, the format's default (Shift-JIS, code page 932) before it.
std::string ArchiveCharset(const Archive& archive)
{
    uint32_t codePage = ArchiveCodePage(&archive);
    return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage);
}

std::string ShownName(const Archive& archive, const std::string& name)
{
    return ShownText(ArchiveCharset(archive).c_str(), name);
}

// The entry's name as the host names files (CheckForExtract has made sure it converts).
std::string HostNameOf(const Archive& archive, const ArchiveFileEntry* entry)
{
    std::string hostName;
    ArchiveNameToHost(&archive, entry, &hostName);
    return hostName;
}

// Reads one file's contents; "" or what is wrong.
std::string ReadContents(const Archive& archive, const ArchiveFileEntry* entry, Contents* contents)
{
    uint8_t* bytes = nullptr;
    ArchiveError error = ReadArchiveEntry(&archive, entry, &bytes);
    contents->reset(bytes);
    return error == ArchiveError::None ? "" : ArchiveErrorText(error);
}

// A walk over every entry, depth first in table order. The path is one
// buffer: each entry appends its name and takes it off again, so the paths
// of a folder's entries share the folder's, and the whole walk costs the
// length of the names in the table. No path grows past ToolPathMax bytes.
struct Walk {
    const Archive& archive;
    std::string path;
    std::string fault;  // why the walk stopped
};

// Calls visit(path, entry) for every entry below the folder; a visit that
// returns false stops the walk. False when the walk stopped.
template <typename Visit>
bool WalkFolder(Walk& walk, const ArchiveDirectory* folder, Visit& visit)
{
    for (uint32_t i = 0; i < folder->entryCount; i++) {
        const ArchiveFileEntry* entry = ArchiveEntryAt(&walk.archive, folder, i);
        size_t length;
        const char* name = ArchiveEntryName(&walk.archive, entry, &length);
        size_t mark = walk.path.size();
        if (mark + (mark ? 1 : 0) + length > ToolPathMax) {
            std::string start = walk.path.substr(0, 60);
            walk.fault = "a path inside it is longer than " + std::to_string(ToolPathMax) + " bytes: \"" +
                         ShownName(walk.archive, start) + "...\"";
            return false;
        }
        if (mark) {
            walk.path += '/';
        }
        walk.path.append(name, length);
        if (!visit(walk.path, entry)) {
            return false;
        }
        if (IsDirectory(entry) && !WalkFolder(walk, ArchiveSubdirectory(&walk.archive, entry), visit)) {
            return false;
        }
        walk.path.resize(mark);
    }
    return true;
}

template <typename Visit>
std::string WalkArchive(const Archive& archive, Visit visit)
{
    Walk walk {archive, {}, {}};
    WalkFolder(walk, ArchiveRootDirectory(&archive), visit);
    return walk.fault;
}

// Whether the entry's size is one its stored bytes could give; an entry that
// fails this is refused on its own when it is read.
bool SizeCouldBeRead(const Archive& archive, const ArchiveFileEntry* entry)
{
    if (CheckArchiveEntryData(&archive, entry) != ArchiveError::None) {
        return false;
    }
    return ArchiveEntryStorage(&archive, entry) == ArchiveStorage::Stored ||
           entry->size <= ArchiveDecodeBound(entry->compressedSize);
}

// Two names of the folder that the lookup's case rule makes one: "" or what is wrong.
std::string CaseTwinIn(const Archive& archive, const ArchiveDirectory* folder, const std::string& folderPath)
{
    std::map<std::string, std::string> byUpperName;
    for (uint32_t i = 0; i < folder->entryCount; i++) {
        std::string name = EntryName(archive, ArchiveEntryAt(&archive, folder, i));
        auto [it, added] = byUpperName.emplace(UpperArchiveName(name, archive.charCodeType), name);
        if (!added) {
            return "\"" + ShownName(archive, folderPath + it->second) + "\" and \"" +
                   ShownName(archive, folderPath + name) + "\" are one name to a lookup, which ignores letter case";
        }
    }
    return "";
}

// What every reading command checks before it shows or writes anything:
// every path fits ToolPathMax, and, for the commands that decode the files,
// their sizes add up to no more than the archive could decode to if no two
// entries shared data. Sharing is allowed (identical files may be stored
// once), but it must not multiply what the archive makes. "" or what is wrong.
std::string CheckWholeArchive(const Archive& archive, bool decodes)
{
    uint64_t total = 0;
    std::string twins;
    std::string fault = WalkArchive(archive, [&](const std::string& path, const ArchiveFileEntry* entry) {
        if (decodes && !IsDirectory(entry) && SizeCouldBeRead(archive, entry)) {
            total += entry->size;
        }
        // Names a lookup takes for one: only the first could ever be read.
        if (decodes && IsDirectory(entry) && twins.empty()) {
            twins = CaseTwinIn(archive, ArchiveSubdirectory(&archive, entry), path + "/");
        }
        return true;
    });
    if (fault.empty() && decodes) {
        fault = twins.empty() ? CaseTwinIn(archive, ArchiveRootDirectory(&archive), "") : twins;
    }
    if (!fault.empty() || !decodes) {
        return fault;
    }
    uint64_t bound = ArchiveDecodeBound(size_t(archive.sourceSize));
    if (total > bound) {
        return "its files add up to " + std::to_string(total) + " bytes, more than the " + std::to_string(bound) +
               " bytes a " + std::to_string(archive.sourceSize) + "-byte archive decodes to without shared data";
    }
    return "";
}

int OpenForReading(const Arguments& args, Archive* archive, bool decodes)
{
    const std::string& path = args.positionals[0];
    HostEntry info;
    if (!HostDescribePath(path.c_str(), &info)) {
        return Fail("cannot read " + path + ": " + std::strerror(errno));
    }
    // Opening a FIFO or a device would wait for a writer or touch the device.
    if (info.kind != HostEntryKind::File) {
        return Fail(path + " is not a regular file");
    }
    *archive = Archive {};
    ArchiveError reason;
    if (OpenArchiveFileWithReason(archive, path.c_str(), args.hasKeyString ? args.keyString.c_str() : nullptr,
                                  &reason) != 0) {
        // Under another key whose bytes differ only here and there the magic can
        // still read right, and then the tables come out as nonsense.
        bool tables = reason != ArchiveError::NotAnArchive && reason != ArchiveError::CannotOpenFile &&
                      reason != ArchiveError::OutOfMemory && reason != ArchiveError::ReadFailed;
        return Fail(path + ": " + (tables ? "not an archive this key opens, or a damaged one: " : "") +
                    ArchiveErrorText(reason));
    }
    std::string fault = CheckWholeArchive(*archive, decodes);
    if (fault.empty()) {
        return 0;
    }
    CloseArchive(archive);
    return Fail("refusing " + path + ": " + fault);
}

std::string FormatTime(uint64_t fileTime)
{
    time_t seconds = time_t(UnixSecondsFromFileTime(fileTime));
    struct tm utc;
    char text[32];
    if (!gmtime_r(&seconds, &utc) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc)) {
        return "?";
    }
    return text;
}

// ---- Commands ----

struct PackProgress {
    std::chrono::steady_clock::time_point start, lastShown;
    bool terminal = false;  // one line rewritten in place; otherwise a line a second, for logs
    bool shown = false;
    bool finished = false;
};

void ShowPackProgress(uint64_t done, uint64_t total, void* context)
{
    auto* p = static_cast<PackProgress*>(context);
    if (p->finished) {
        return;
    }
    auto now = std::chrono::steady_clock::now();
    bool last = done >= total;
    if (p->terminal) {
        if (!last && now - p->start < std::chrono::milliseconds(500)) {
            return;
        }
        if (!last && p->shown && now - p->lastShown < std::chrono::milliseconds(100)) {
            return;
        }
        if (!p->shown && last) {
            return;  // a quick pack shows nothing
        }
    } else if (!last && now - p->lastShown < std::chrono::seconds(1)) {
        return;
    }
    p->shown = true;
    p->lastShown = now;
    p->finished = last;
    double mib = 1024.0 * 1024.0;
    std::fprintf(stderr, "%spacking %3d%% (%.1f of %.1f MiB)", p->terminal ? "\r" : "",
                 total ? int(done * 100 / total) : 100, double(done) / mib, double(total) / mib);
    if (last) {
        std::fprintf(stderr, " in %.2f s", std::chrono::duration<double>(now - p->start).count());
    }
    if (last || !p->terminal) {
        std::fputc('\n', stderr);
    }
}

}  // namespace

int Pack(const Arguments& args)
{
    ArchiveWriteOptions options;
    options.version = args.version;
    options.codePage = args.codePage;
    options.hasKeyString = args.hasKeyString;
    options.keyString = args.keyString;
    options.fallbackKey = args.fallbackKey;
    options.compress = args.compress;
    if (!EncoderSettingsForLevel(args.level, &options.encoder)) {
        return UsageError("no such --level");
    }
    options.jobs = args.jobs;
    options.hasFixedTime = args.hasFixedTime;
    options.fixedTime = args.fixedTime;
    PackProgress progress;
    progress.start = progress.lastShown = std::chrono::steady_clock::now();
    progress.terminal = isatty(STDERR_FILENO);
    if (args.progress == ProgressChoice::Always || (args.progress == ProgressChoice::OnTerminal && progress.terminal)) {
        options.progress = ShowPackProgress;
        options.progressContext = &progress;
    }
    std::string error;
    if (PackArchiveDirectory(args.positionals[0].c_str(), args.positionals[1].c_str(), options, &error) != 0) {
        return Fail(error);
    }
    return 0;
}

int List(const Arguments& args)
{
    Archive archive;
    if (int rc = OpenForReading(args, &archive, false)) {
        return rc;
    }
    WalkArchive(archive, [&](const std::string& path, const ArchiveFileEntry* e) {
        std::string shown = ShownName(archive, path);
        std::string created = FormatTime(e->creationTime), modified = FormatTime(e->lastWriteTime);
        if (IsDirectory(e)) {
            std::printf("%s/\t-\t-\t%s\t%s\n", shown.c_str(), created.c_str(), modified.c_str());
            return true;
        }
        switch (ArchiveEntryStorage(&archive, e)) {
        case ArchiveStorage::Stored:
            std::printf("%s\t%u\t-\t%s\t%s\n", shown.c_str(), e->size, created.c_str(), modified.c_str());
            break;
        case ArchiveStorage::Compressed:
            std::printf("%s\t%u\t%u\t%s\t%s\n", shown.c_str(), e->size, e->compressedSize, created.c_str(),
                        modified.c_str());
            break;
        }
        return true;
    });
    CloseArchive(&archive);
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the listing");
}

namespace {

void SetModificationTime(int file, uint64_t fileTime)
{
    int64_t seconds = UnixSecondsFromFileTime(fileTime);
    int64_t units = int64_t(fileTime - FileTimeFromUnix(seconds, 0));  // below one second
    HostSetModificationTime(file, seconds, units * 100);
}

// Everything extract would meet, before anything is created: safe names
// that fit this file system, no name twice in a folder (the host holds one
// file or folder per name), and every file read and decoded. "" or what is wrong.
std::string CheckForExtract(const Archive& archive, const HostNameLimits& limits, size_t targetLength)
{
    std::vector<std::set<std::string>> namesByDepth;  // the folders open on the walk
    std::vector<const ArchiveDirectory*> folders;
    std::string fault;
    std::string walkFault = WalkArchive(archive, [&](const std::string& path, const ArchiveFileEntry* entry) {
        // The names seen in the entry's folder: the deeper folders walked before it are done.
        size_t depth = size_t(std::count(path.begin(), path.end(), '/'));
        namesByDepth.resize(depth + 1);
        std::string name = EntryName(archive, entry);
        std::string nameFault = ArchiveNameFault(name, archive.charCodeType);
        if (!nameFault.empty()) {
            fault = "unsafe name \"" + ShownName(archive, path) + "\": " + nameFault;
            return false;
        }
        std::string hostName;
        if (!ArchiveNameToHost(&archive, entry, &hostName)) {
            fault = "\"" + ShownName(archive, path) + "\": the name is no text of code page " +
                    std::to_string(ArchiveCodePage(&archive));
            return false;
        }
        nameFault = PortableNameFault(hostName);
        if (!nameFault.empty()) {
            fault = "unsafe name \"" + ShownName(archive, path) + "\": " + nameFault;
            return false;
        }
        if (hostName.size() > limits.nameMax) {
            fault = "\"" + ShownName(archive, path) + "\": the name is longer than the " +
                    std::to_string(limits.nameMax) + " bytes this file system takes";
            return false;
        }
        if (targetLength + 1 + path.size() + 1 > limits.pathMax) {
            fault = "\"" + ShownName(archive, path) + "\": the path in the target would be longer than the " +
                    std::to_string(limits.pathMax - 1) + " bytes this file system takes";
            return false;
        }
        if (!namesByDepth[depth].insert(hostName).second) {
            fault = "two entries named \"" + ShownName(archive, path) + "\" in one folder";
            return false;
        }
        if (IsDirectory(entry)) {
            namesByDepth.resize(depth + 2);
            namesByDepth[depth + 1].clear();  // a new folder's names start afresh
            return true;
        }
        Contents contents(nullptr, KitFree);
        std::string readFault = ReadContents(archive, entry, &contents);
        if (!readFault.empty()) {
            fault = ShownName(archive, path) + ": " + readFault;
            return false;
        }
        return true;
    });
    return walkFault.empty() ? fault : walkFault;
}

const char* KindText(HostEntryKind kind)
{
    switch (kind) {
    case HostEntryKind::File:
        return "a file";
    case HostEntryKind::Folder:
        return "a folder";
    case HostEntryKind::Other:
        return "a link, FIFO, device or socket";
    case HostEntryKind::Missing:
        break;
    }
    return "nothing";
}

// The folder's entry i for the walks of extract: its name put in path after
// the folder's (mark bytes), and its name as the host writes it.
const ArchiveFileEntry* EnterEntry(const Archive& archive, const ArchiveDirectory* folder, uint32_t i, size_t mark,
                                   std::string& path, std::string* hostName)
{
    const ArchiveFileEntry* entry = ArchiveEntryAt(&archive, folder, i);
    path.resize(mark);
    path += EntryName(archive, entry);
    *hostName = HostNameOf(archive, entry);
    return entry;
}

// What is already in the target under the archive's names, before anything
// is created: a folder of the archive may meet a plain folder (it is filled
// in); anything else in the way refuses the archive. "" or what is wrong.
// path holds the folder's path inside the archive, "/"-terminated (as in WalkFolder, one buffer).
std::string CheckTargetFolder(const Archive& archive, const ArchiveDirectory* folder, int folderFile,
                              std::string& path)
{
    size_t mark = path.size();
    for (uint32_t i = 0; i < folder->entryCount; i++) {
        std::string hostName;
        const ArchiveFileEntry* entry = EnterEntry(archive, folder, i, mark, path, &hostName);
        HostEntry there;
        if (!HostLookAt(folderFile, hostName.c_str(), &there)) {
            return "cannot look at \"" + ShownName(archive, path) + "\" in the target: " + std::strerror(errno);
        }
        if (there.kind == HostEntryKind::Missing) {
            continue;
        }
        if (!IsDirectory(entry) || there.kind != HostEntryKind::Folder) {
            return "\"" + ShownName(archive, path) + "\" is already in the target, as " + KindText(there.kind);
        }
        int childFile = HostOpenFolderAt(folderFile, hostName.c_str());
        if (childFile < 0) {
            return "cannot open \"" + ShownName(archive, path) + "\" in the target: " + std::strerror(errno);
        }
        path += '/';
        std::string fault = CheckTargetFolder(archive, ArchiveSubdirectory(&archive, entry), childFile, path);
        HostClose(childFile);
        if (!fault.empty()) {
            return fault;
        }
    }
    return "";
}

// Unpacks one folder's entries into the open folder folderFile, whose host
// path is hostFolder. Every name is created new, relative to its folder's
// descriptor: nothing in the target is opened through a link or written
// over. A file is written whole under a temporary name and then renamed to
// its own, which must still be free. What is created is tracked, so that a
// failure or an interruption removes it all. path as for CheckTargetFolder.
bool ExtractFolder(const Archive& archive, const ArchiveDirectory* folder, int folderFile,
                   const std::string& hostFolder, std::string& path, std::string* error)
{
    size_t mark = path.size();
    for (uint32_t i = 0; i < folder->entryCount; i++) {
        std::string hostName;
        const ArchiveFileEntry* entry = EnterEntry(archive, folder, i, mark, path, &hostName);
        const std::string hostPath = hostFolder + "/" + hostName;
        if (IsDirectory(entry)) {
            bool created = false;
            HostHoldInterruptions(true);
            int childFile = HostMakeFolderAt(folderFile, hostName.c_str(), &created);
            if (created) {
                HostTrackCreated(hostPath, true);
            }
            HostHoldInterruptions(false);
            if (childFile < 0) {
                *error = "refusing \"" + ShownName(archive, path) + "\": cannot create it as a plain folder (" +
                         std::strerror(errno) + ")";
                return false;
            }
            path += '/';
            bool ok = ExtractFolder(archive, ArchiveSubdirectory(&archive, entry), childFile, hostPath, path, error);
            if (ok) {
                SetModificationTime(childFile, entry->lastWriteTime);
            }
            HostClose(childFile);
            if (!ok) {
                return false;
            }
            continue;
        }
        Contents contents(nullptr, KitFree);
        std::string fault = ReadContents(archive, entry, &contents);
        if (!fault.empty()) {
            *error = ShownName(archive, path) + ": " + fault + " (the archive changed since it was checked)";
            return false;
        }
        std::string temporaryName;
        HostHoldInterruptions(true);
        int file = HostCreateTemporaryAt(folderFile, &temporaryName);
        if (file >= 0) {
            HostTrackCreated(hostFolder + "/" + temporaryName, false);
        }
        HostHoldInterruptions(false);
        if (file < 0) {
            *error = "cannot create a file in the folder of \"" + ShownName(archive, path) + "\": " + std::strerror(errno);
            return false;
        }
        bool written = HostWriteAll(file, contents.get(), entry->size);
        if (written) {
            SetModificationTime(file, entry->lastWriteTime);
        } else {
            int saved = errno;
            HostClose(file);
            errno = saved;
        }
        HostHoldInterruptions(true);
        bool placed = written && HostPlaceTemporaryAt(folderFile, file, temporaryName, hostName.c_str());
        if (placed) {
            HostTrackCreated(hostPath, false);
        }
        HostHoldInterruptions(false);
        if (!placed) {
            *error = std::string(errno == EEXIST ? "refusing \"" : "cannot write \"") + ShownName(archive, path) +
                     (errno == EEXIST ? "\": something took its name while extracting" : "\": " + std::string(std::strerror(errno)));
            return false;
        }
    }
    return true;
}

}  // namespace

int Extract(const Arguments& args)
{
    const std::string& target = args.positionals[1];
    HostNameLimits limits;
    std::string absoluteTarget;
    if (!HostLimitsFor(target, &limits, &absoluteTarget)) {
        return Fail("cannot measure the file system of " + target + ": " + std::strerror(errno));
    }
    Archive archive;
    if (int rc = OpenForReading(args, &archive, true)) {
        return rc;
    }
    // The whole archive and the target are checked before anything is
    // created, so a refused archive leaves the target as it was.
    std::string fault = CheckForExtract(archive, limits, absoluteTarget.size());
    int folder = -1;
    if (fault.empty()) {
        folder = HostOpenFolder(target.c_str());
        if (folder >= 0) {
            std::string path;
            fault = CheckTargetFolder(archive, ArchiveRootDirectory(&archive), folder, path);
        } else if (errno != ENOENT) {
            fault = "cannot open folder " + target + ": " + std::strerror(errno);
        }
    }
    if (!fault.empty()) {
        if (folder >= 0) {
            HostClose(folder);
        }
        CloseArchive(&archive);
        return Fail("refusing to extract: " + fault);
    }
    if (folder < 0) {
        bool created = false;
        HostHoldInterruptions(true);
        folder = HostMakeFolder(target.c_str(), &created);
        if (created) {
            HostTrackCreated(absoluteTarget, true);
        }
        HostHoldInterruptions(false);
        if (folder < 0) {
            CloseArchive(&archive);
            return Fail("cannot create " + target + ": " + std::strerror(errno));
        }
    }
    std::string error;
    std::string path;
    bool ok = ExtractFolder(archive, ArchiveRootDirectory(&archive), folder, absoluteTarget, path, &error);
    HostClose(folder);
    CloseArchive(&archive);
    // Half an extraction is none: the target goes back to what it was.
    HostHoldInterruptions(true);
    if (ok) {
        HostKeepCreated();
    } else {
        HostRemoveCreated();
    }
    HostHoldInterruptions(false);
    return ok ? 0 : Fail(error + "; what this run created was removed");
}

int Cat(const Arguments& args)
{
    Archive archive;
    if (int rc = OpenForReading(args, &archive, false)) {
        return rc;
    }
    const std::string& path = args.positionals[1];
    const ArchiveFileEntry* entry = FindArchiveEntryFromHost(&archive, path.c_str());
    if (!entry) {
        CloseArchive(&archive);
        return Fail("no file " + path + " in " + args.positionals[0]);
    }
    Contents contents(nullptr, KitFree);
    std::string fault = ReadContents(archive, entry, &contents);
    uint32_t size = entry->size;
    CloseArchive(&archive);
    if (!fault.empty()) {
        return Fail(path + ": " + fault);
    }
    if (!HostWriteAll(STDOUT_FILENO, contents.get(), size)) {
        return Fail("cannot write to standard output");
    }
    return 0;
}

int Verify(const Arguments& args)
{
    Archive archive;
    if (int rc = OpenForReading(args, &archive, true)) {
        return rc;
    }
    int files = 0, folders = 0, faults = 0;
    uint64_t bytes = 0;
    WalkArchive(archive, [&](const std::string& path, const ArchiveFileEntry* entry) {
        if (IsDirectory(entry)) {
            folders++;
            return true;
        }
        files++;
        Contents contents(nullptr, KitFree);
        std::string fault = ReadContents(archive, entry, &contents);
        if (!fault.empty()) {
            std::fprintf(stderr, "%s: %s\n", ShownName(archive, path).c_str(), fault.c_str());
            faults++;
            return true;
        }
        bytes += entry->size;
        return true;
    });
    CloseArchive(&archive);
    if (faults) {
        return Fail(std::to_string(faults) + " of " + std::to_string(files) + " files are damaged");
    }
    std::printf("%d files, %d folders, %llu bytes: all entries read and decoded\n", files, folders,
                (unsigned long long)bytes);
    return 0;
}
