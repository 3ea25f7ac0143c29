// Listing a folder through the archive set (its find operations), where an
// archive stands for a leading folder of the pattern; elsewhere the kit's
// own find lists the folder on disk.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "archive/archive_internal.h"

// A find either lists entries of one archive directory (holding a reference
// on the archive until it is closed) or passes on to the kit's own find.
struct FindRecord {
    int isArchived;
    int plainFind;
    int archiveSlot;
    const ArchiveDirectory* directory;
    uint32_t nextIndex;
    char namePattern[ArchivePathMax];
};

// The open finds; guarded by the layer's lock, like its archive table.
static struct {
    FindRecord* finds[MaxFinds];
} FINDS;

// The entry's name as the host writes it, cut to fit the out-record and
// terminated; false for a name that is no text of the archive's code page.
static bool CopyEntryName(const Archive* archive, const ArchiveFileEntry* entry, char* name, size_t capacity)
{
    std::string hostName;
    if (!ArchiveNameToHost(archive, entry, &hostName)) {
        return false;
    }
    size_t length = std::min(hostName.size(), capacity - 1);
    memcpy(name, hostName.data(), length);
    name[length] = '\0';
    return true;
}

// Moves to the next matching entry and fills the out-record; -1 when none is left.
static int NextArchivedMatch(FindRecord* find, KitFindData* out)
{
    const Archive* archive = ArchiveOfSlot(find->archiveSlot);
    while (find->nextIndex < find->directory->entryCount) {
        const ArchiveFileEntry* entry = ArchiveEntryAt(archive, find->directory, find->nextIndex++);
        char name[sizeof(KitFindData::name)];
        if (!CopyEntryName(archive, entry, name, sizeof name) || !KitMatchPattern(find->namePattern, name)) {
            continue;
        }
        if (out) {
            memset(out, 0, sizeof *out);
            memcpy(out->name, name, sizeof name);
            out->attributes = entry->attributes;
            out->size = (entry->attributes & ArchiveAttributeDirectory) ? 0 : entry->size;
            out->creationTime = entry->creationTime;
            out->lastWriteTime = entry->lastWriteTime;
        }
        return 0;
    }
    return -1;
}

// Splits "FOLDER\SUB\PATTERN" into the folder's directory record and the pattern.
static const ArchiveDirectory* FindPatternDirectory(Archive* archive, char* innerPath, const char** namePattern)
{
    char* lastSeparator = nullptr;
    for (char* in = innerPath; *in != '\0'; in += LayerLeadsTwoBytes(in) ? 2 : 1) {
        if (LayerIsSeparator(*in)) {
            lastSeparator = in;
        }
    }
    ArchiveDirectory* remembered = archive->currentDirectory;
    archive->currentDirectory = reinterpret_cast<ArchiveDirectory*>(archive->directoryTable);
    const ArchiveDirectory* directory = archive->currentDirectory;
    *namePattern = innerPath;
    if (lastSeparator) {
        *lastSeparator = '\0';
        *namePattern = lastSeparator + 1;
        char folder[ArchivePathMax];
        directory = ArchivePathFromHost(archive, innerPath, folder, sizeof folder) &&
                            ChangeArchiveDirectory(archive, folder, nullptr) == 0
                        ? archive->currentDirectory
                        : nullptr;
    }
    archive->currentDirectory = remembered;
    return directory;
}

int ArchiveLayerFindFirst(const char* pattern, KitFindData* out)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    int index = 0;
    while (index < MaxFinds && FINDS.finds[index]) {
        ++index;
    }
    if (index == MaxFinds) {
        return -1;
    }
    auto* find = static_cast<FindRecord*>(KitAlloc(sizeof(FindRecord)));
    if (!find) {
        return -1;
    }
    memset(find, 0, sizeof *find);

    int slot;
    char innerPath[ArchivePathMax];
    int resolved = ResolveArchivePath(pattern, &slot, nullptr, innerPath);
    if (resolved == 0) {
        const char* namePattern;
        const ArchiveDirectory* directory = FindPatternDirectory(ArchiveOfSlot(slot), innerPath, &namePattern);
        find->isArchived = 1;
        find->archiveSlot = slot;
        find->directory = directory;
        LayerCopyPath(find->namePattern, namePattern);
        if (!directory || NextArchivedMatch(find, out) != 0) {
            ReleaseArchiveReference(slot);
            KitFree(find);
            return -1;
        }
    } else if (resolved == ResolveTooLong || (find->plainFind = KitFindFirst(pattern, out)) < 0) {
        KitFree(find);
        return -1;
    }
    FINDS.finds[index] = find;
    return index + 1;
}

// Find handles are slot + 1, as the kit's are.
static FindRecord* FindOf(int find)
{
    return (find >= 1 && find <= MaxFinds) ? FINDS.finds[find - 1] : nullptr;
}

int ArchiveLayerFindNext(int find, KitFindData* out)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    FindRecord* record = FindOf(find);
    if (!record) {
        return -1;
    }
    if (!record->isArchived) {
        return KitFindNext(record->plainFind, out);
    }
    return NextArchivedMatch(record, out);
}

int ArchiveLayerFindClose(int find)
{
    std::lock_guard<std::recursive_mutex> guard(ArchiveLayerLock());
    FindRecord* record = FindOf(find);
    if (!record) {
        return -1;
    }
    if (record->isArchived) {
        ReleaseArchiveReference(record->archiveSlot);
    } else {
        KitFindClose(record->plainFind);
    }
    KitFree(record);
    FINDS.finds[find - 1] = nullptr;
    return 0;
}
