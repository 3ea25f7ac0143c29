// The archive-as-folder layer's paths: the stream function table and its
// mode, the archive settings, full paths, the search for the archive file
// that stands in for a leading folder of a path, the shared table of open
// archives, and the layer's start and end. Its finds are in folder_listing.cpp.
//
// Paths. Full paths are kept in the Windows-like form the layer compares in:
// ASCII letters upper-cased, "\" between components, no trailing separator.
// Host paths are UTF-8, so only "\" and "/" bytes separate. On a host without
// drives the root "/" takes the place of a drive and is written as an empty
// drive, so the current directory /play and the path
// "./data//sounds/../graphics/title.png" give "\PLAY\DATA\GRAPHICS\TITLE.PNG",
// the root alone is "\", any run of leading separators starts at the root and
// "C:" is an ordinary relative name; the root itself is never a candidate. On a
// host with drives (Windows) the drive leads ("C:\PLAY\DATA"), a network path
// keeps its "\\" ("\\SERVER\SHARE\PLAY"), and the candidate walk starts
// with the drive ("C:.dat") or the server itself. Candidates are opened through
// KitFileOpen, which takes "\" as a separator and matches letter case loosely,
// so "\PLAY\DATA.dat" opens /play/data.dat; the upper case only serves
// comparisons. The rest of a path inside an archive is converted to the
// archive's code page at the lookup (FindArchiveEntryFromHost).
#include <cstring>
#include <mutex>

#include "archive/archive_internal.h"

// The layer's state. Its tables and settings are reached from the game's
// thread and, through the kit's streams, from the mixer's thread; every
// operation on them holds the lock. No caller of the layer holds it, and the
// kit calls nothing while it holds its own table lock, so the two never cross.
static struct {
    std::recursive_mutex lock;
    ArchiveLayerSettings settings = {true, {}, 0, {}, 0};
    SharedArchive* sharedArchives[MaxSharedArchives];
    int sharedArchiveCount;
    ArchiveLayerMemo memo;  // the archive the candidate search found last
    char startDirectory[CurrentDirectoryMax];
} LAYER;

static const char DefaultArchiveExtension[] = "DOZ";

// ---- The archive set and the switch between default sets ----
std::recursive_mutex& ArchiveLayerLock()
{
    return LAYER.lock;
}

static const StreamFunctionTable ArchiveSet = {
    ArchiveLayerOpen,
    ArchiveLayerClose,
    ArchiveLayerTell,
    ArchiveLayerSeek,
    ArchiveLayerRead,
    ArchiveLayerEof,
    ArchiveLayerIdleCheck,
    ArchiveLayerChangeDir,
    ArchiveLayerGetDir,
    ArchiveLayerFindFirst,
    ArchiveLayerFindNext,
    ArchiveLayerFindClose,
};

static const StreamFunctionTable& DefaultSet(bool mode)
{
    return mode ? ArchiveSet : *KitPlainStreamFunctions();
}

int SetUseArchiveFlag(int flag)
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    bool mode = flag != 0;
    if (mode == LAYER.settings.archiveMode) {
        return 0;
    }
    // A table the caller installed stays; only the previous default is swapped.
    KitExchangeStreamFunctions(&DefaultSet(LAYER.settings.archiveMode), &DefaultSet(mode));
    LAYER.settings.archiveMode = mode;
    return 0;
}

int SetArchiveExtension(const char* extension)
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    size_t length = extension ? strnlen(extension, ArchiveExtensionMax + 1) : 0;
    if (length == 0 || length > ArchiveExtensionMax) {
        LAYER.settings.extension[0] = '\0';
        LAYER.settings.extensionLength = 0;
        return 0;
    }
    memcpy(LAYER.settings.extension, extension, length);
    LAYER.settings.extension[length] = '\0';
    LAYER.settings.extensionLength = static_cast<int>(length);
    return 0;
}

int SetArchiveKeyString(const char* keyString)
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    // The key derivation needs at least one character: an empty string is none.
    if (!keyString || keyString[0] == '\0') {
        LAYER.settings.keyString[0] = '\0';
        LAYER.settings.keyStringSet = 0;
        return 0;
    }
    size_t length = strnlen(keyString, ArchiveKeyStringMax);
    memcpy(LAYER.settings.keyString, keyString, length);
    LAYER.settings.keyString[length] = '\0';
    LAYER.settings.keyStringSet = 1;
    return 0;
}

int InstallStreamFunctions(const StreamFunctionTable* table)
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    KitSetStreamFunctions(table ? table : &DefaultSet(LAYER.settings.archiveMode));
    return 0;
}

// ---- Full paths ----
bool LayerIsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool LayerLeadsTwoBytes(const char* text)
{
    return text[1] != '\0' && IsLeadByte(KitCharCodeType(), static_cast<uint8_t>(text[0]));
}

// Builds a full path component by component. Every append is bounded; once
// the result would pass ArchivePathMax - 1 bytes the builder is spoiled.
struct PathBuilder {
    char* text;
    int length;
    int componentStarts[ArchivePathMax / 2];
    int componentCount;
    bool overflow;
};

static void AddComponent(PathBuilder& builder, const char* begin, const char* end)
{
    size_t length = static_cast<size_t>(end - begin);
    if (length == 0 || (length == 1 && begin[0] == '.')) {
        return;
    }
    if (length == 2 && begin[0] == '.' && begin[1] == '.') {
        // Never above the root.
        if (builder.componentCount > 0) {
            builder.length = builder.componentStarts[--builder.componentCount];
        }
        return;
    }
    if (builder.length + 1 + length > ArchivePathMax - 1) {
        builder.overflow = true;
        return;
    }
    builder.componentStarts[builder.componentCount++] = builder.length;
    char* out = builder.text + builder.length;
    *out++ = '\\';
    for (const char* in = begin; in < end; ++in) {
        char c = *in;
        // Every byte of a component is copied; only single-byte a-z change.
        if (LayerLeadsTwoBytes(in) && in + 1 < end) {
            *out++ = c;
            *out++ = *++in;
            continue;
        }
        *out++ = KitAsciiUpper(c);
    }
    builder.length += static_cast<int>(length) + 1;
}

// Adds the components of a rooted or relative text. A lead byte's second byte
// is never taken for a separator.
static void AddComponents(PathBuilder& builder, const char* text)
{
    const char* begin = text;
    const char* in = text;
    while (!builder.overflow) {
        if (*in == '\0' || LayerIsSeparator(*in)) {
            AddComponent(builder, begin, in);
            if (*in == '\0') {
                break;
            }
            begin = ++in;
        } else {
            in += LayerLeadsTwoBytes(in) ? 2 : 1;
        }
    }
}

// A host with drives (Windows) also has network paths: "\\\\server\\share\\x"
// keeps its two leading separators, and "\\\\SERVER" stands where a drive
// would. Without drives any run of leading separators is the root.
static bool HostHasDrives()
{
    return KitPathDriveLength("C:") != 0;
}

static bool IsNetworkPath(const char* path, bool drives)
{
    return drives && path && LayerIsSeparator(path[0]) && path[1] == path[0];
}

static int DriveLength(const char* text, bool drives)
{
    const char letter = text ? KitAsciiUpper(text[0]) : 0;
    return drives && letter >= 'A' && letter <= 'Z' && text[1] == ':' ? 2 : 0;
}

int MakeFullPathFrom(const char* currentDirectory, const char* path, bool drives, char* fullPath)
{
    fullPath[0] = '\0';
    PathBuilder builder {};
    builder.text = fullPath;
    const bool pathNetwork = IsNetworkPath(path, drives);
    const bool currentNetwork = IsNetworkPath(currentDirectory, drives);
    // Characters of the drive ("C:") or of a network path's "\\" at the start.
    const int pathDrive = pathNetwork ? 2 : DriveLength(path, drives);
    const int currentDrive = currentNetwork ? 2 : DriveLength(currentDirectory, drives);
    // The result starts with the drive, upper-cased (the path's own, else the
    // current folder's), or with a single "\" for a network path, whose
    // first component then follows as "\\SERVER".
    const bool network = pathDrive ? pathNetwork : currentNetwork;
    const char* drive = pathDrive ? path : currentDirectory;
    if (network) {
        fullPath[builder.length++] = '\\';
    } else {
        for (int i = 0; i < (pathDrive ? pathDrive : currentDrive); ++i) {
            fullPath[builder.length++] = KitAsciiUpper(drive[i]);
        }
    }
    const int rootLength = builder.length;
    const char* rest = path ? path + pathDrive : nullptr;
    const bool rooted = rest && LayerIsSeparator(rest[0]);
    const bool sameDrive = pathDrive == 0 || (!pathNetwork && !currentNetwork && pathDrive == currentDrive &&
                                              KitAsciiUpper(currentDirectory[0]) == fullPath[0]);
    if (sameDrive && !rooted) {
        // Relative: from the current directory.
        AddComponents(builder, currentDirectory + currentDrive);
    } else if (pathDrive == 0 && currentNetwork) {
        // From the root of the current folder's share: "\\SERVER\SHARE".
        AddComponents(builder, currentDirectory + currentDrive);
        if (builder.componentCount > 2) {
            builder.length = builder.componentStarts[2];
            builder.componentCount = 2;
        }
    }
    if (rest) {
        AddComponents(builder, rest);
    }
    if (builder.overflow) {
        fullPath[0] = '\0';
        return -1;
    }
    // A root alone keeps its separator: "C:\\", "\\" without drives, and
    // "\\\\" for a network path that named no server.
    if (builder.length == rootLength) {
        fullPath[builder.length++] = '\\';
    }
    fullPath[builder.length] = '\0';
    return 0;
}

int MakeFullPath(const char* path, char* fullPath)
{
    char currentDirectory[CurrentDirectoryMax];
    unsigned got = GetCurrentDirectoryA(CurrentDirectoryMax, currentDirectory);
    fullPath[0] = '\0';
    if (got == 0 || got >= CurrentDirectoryMax) {
        return -1;
    }
    return MakeFullPathFrom(currentDirectory, path, HostHasDrives(), fullPath);
}

int ArchiveCandidateStart(const char* fullPath, bool drives)
{
    if (drives) {
        // The drive ("C:") is the first candidate; on a share the server is.
        return IsNetworkPath(fullPath, true) ? 2 : 0;
    }
    int start = 0;
    while (LayerIsSeparator(fullPath[start])) {
        ++start;
    }
    return start;
}

// ---- The shared archive table ----
static bool IsOccupied(int slot)
{
    return slot >= 0 && slot < MaxSharedArchives && LAYER.sharedArchives[slot] != nullptr;
}

int AcquireArchive(int slotHint, const char* archivePath)
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    if (IsOccupied(slotHint) && strcmp(LAYER.sharedArchives[slotHint]->path, archivePath) == 0) {
        ++LAYER.sharedArchives[slotHint]->referenceCount;
        return slotHint;
    }
    for (int slot = 0; slot < MaxSharedArchives; ++slot) {
        if (IsOccupied(slot) && strcmp(LAYER.sharedArchives[slot]->path, archivePath) == 0) {
            ++LAYER.sharedArchives[slot]->referenceCount;
            return slot;
        }
    }
    size_t pathLength = strnlen(archivePath, ArchivePathMax);
    if (pathLength >= ArchivePathMax) {
        return -1;
    }
    if (LAYER.sharedArchiveCount >= MaxSharedArchives) {
        ReleaseUnusedArchives();
    }
    if (LAYER.sharedArchiveCount >= MaxSharedArchives) {
        return -1;
    }

    int slot = 0;
    while (LAYER.sharedArchives[slot]) {
        ++slot;
    }
    Archive archive {};
    if (OpenArchiveFile(&archive, archivePath, LAYER.settings.keyStringSet ? LAYER.settings.keyString : nullptr) != 0) {
        return -1;
    }
    auto* record = static_cast<SharedArchive*>(KitAlloc(sizeof(SharedArchive)));
    if (!record) {
        CloseArchive(&archive);
        return -1;
    }
    record->referenceCount = 1;
    record->archive = archive;
    memcpy(record->path, archivePath, pathLength + 1);
    LAYER.sharedArchives[slot] = record;
    ++LAYER.sharedArchiveCount;
    return slot;
}

int ReleaseArchiveReference(int slot)
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    if (!IsOccupied(slot)) {
        return -1;
    }
    if (LAYER.sharedArchives[slot]->referenceCount > 0) {
        --LAYER.sharedArchives[slot]->referenceCount;
    }
    return 0;
}

int ReleaseUnusedArchives()
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    for (int slot = 0; slot < MaxSharedArchives; ++slot) {
        SharedArchive* record = LAYER.sharedArchives[slot];
        if (!record || record->referenceCount > 0) {
            continue;
        }
        CloseArchive(&record->archive);
        KitFree(record);
        LAYER.sharedArchives[slot] = nullptr;
        --LAYER.sharedArchiveCount;
    }
    return 0;
}

// ---- Which archive stands for a path ----
void LayerCopyPath(char* destination, const char* source)
{
    if (!destination) {
        return;
    }
    size_t length = strnlen(source, ArchivePathMax - 1);
    memcpy(destination, source, length);
    destination[length] = '\0';
}

int ResolveArchivePath(const char* path, int* slot, char* archivePath, char* innerPath)
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    char fullPath[ArchivePathMax];
    if (MakeFullPath(path, fullPath) != 0) {
        return ResolveTooLong;
    }

    // The memo: a path under the folder found last needs no search.
    if (LAYER.memo.prefixLength != 0 &&
        strncmp(fullPath, LAYER.memo.archiveName, static_cast<size_t>(LAYER.memo.prefixLength)) == 0 &&
        LayerIsSeparator(fullPath[LAYER.memo.prefixLength])) {
        int found = AcquireArchive(LAYER.memo.slot, LAYER.memo.archiveName);
        if (found < 0) {
            return -1;
        }
        *slot = found;
        LayerCopyPath(archivePath, LAYER.memo.archiveName);
        LayerCopyPath(innerPath, fullPath + LAYER.memo.prefixLength + 1);
        return 0;
    }

    // Leading folders, shortest first: on a host with drives the drive (or
    // the server of a share) itself first; the root of a host without drives is no candidate.
    const char* extension = LAYER.settings.extensionLength ? LAYER.settings.extension : DefaultArchiveExtension;
    size_t extensionLength = strlen(extension);
    char candidate[ArchivePathMax];
    const char* in = fullPath + ArchiveCandidateStart(fullPath, HostHasDrives());
    for (;;) {
        const char* componentStart = in;
        while (*in != '\0' && !LayerIsSeparator(*in)) {
            in += LayerLeadsTwoBytes(in) ? 2 : 1;
        }
        if (*in == '\0' || in == componentStart) {
            return -1;
        }
        size_t prefixLength = static_cast<size_t>(in - fullPath);
        // A candidate that does not fit cannot name an archive, nor can any longer one.
        if (prefixLength + 1 + extensionLength > ArchivePathMax - 1) {
            return -1;
        }
        memcpy(candidate, fullPath, prefixLength);
        candidate[prefixLength] = '.';
        memcpy(candidate + prefixLength + 1, extension, extensionLength + 1);
        int found = AcquireArchive(-1, candidate);
        if (found >= 0) {
            memcpy(LAYER.memo.archiveName, candidate, prefixLength + 1 + extensionLength + 1);
            LAYER.memo.prefixLength = static_cast<int>(prefixLength);
            LAYER.memo.slot = found;
            *slot = found;
            LayerCopyPath(archivePath, LAYER.memo.archiveName);
            LayerCopyPath(innerPath, in + 1);
            return 0;
        }
        ++in;
    }
}

// ---- Directories ----
int ArchiveLayerChangeDir(const char* path)
{
    SetCurrentDirectoryA(path);
    return 0;
}

int ArchiveLayerGetDir(char* buffer)
{
    unsigned got = GetCurrentDirectoryA(ArchivePathMax, buffer);
    if (got == 0 || got >= ArchivePathMax) {
        buffer[0] = '\0';
    }
    return 0;
}

// ---- Kit start and end ----
int ArchiveLayerStart()
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    ReleaseUnusedArchives();
    InstallStreamFunctions(nullptr);
    KitStreamGetDir(LAYER.startDirectory);
    return 0;
}

int ArchiveLayerEnd()
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    KitStreamChangeDir(LAYER.startDirectory);
    ReleaseUnusedArchives();
    return 0;
}

int ArchiveLayerRegister()
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    const KitFileLayer layer = {DefaultSet(LAYER.settings.archiveMode), ArchiveLayerStart, ArchiveLayerEnd,
                                ArchiveLayerLoadWhole};
    KitRegisterFileLayer(&layer);
    return 0;
}

// ---- Looking in ----
ArchiveLayerSettings ArchiveLayerCurrentSettings()
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    return LAYER.settings;
}

Archive* ArchiveOfSlot(int slot)
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    return IsOccupied(slot) ? &LAYER.sharedArchives[slot]->archive : nullptr;
}

int ArchiveLayerOpenArchiveCount()
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    return LAYER.sharedArchiveCount;
}

const SharedArchive* ArchiveLayerSharedArchive(int slot)
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    return IsOccupied(slot) ? LAYER.sharedArchives[slot] : nullptr;
}

ArchiveLayerMemo ArchiveLayerCurrentMemo()
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    return LAYER.memo;
}

void ArchiveLayerForgetMemo()
{
    std::lock_guard<std::recursive_mutex> guard(LAYER.lock);
    LAYER.memo = {};
}

const char* ArchiveLayerStartDirectory()
{
    return LAYER.startDirectory;
}
