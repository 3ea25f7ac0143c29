// Archive writer: reads a folder tree and lays it out as an archive image
// (header, data area, then the table block with the name, file and directory
// tables), scrambled by absolute offset with the working key.
#include "tools/archive_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "archive/archive.h"
#include "kit/code_page.h"
#include "tools/archive_host.h"

namespace {

constexpr uint32_t FileAttributeArchive = 0x20;            // what Windows gives an ordinary file
constexpr int64_t FileTimeUnixEpoch = 116444736000000000;  // 1970-01-01 in FILETIME units
constexpr std::chrono::milliseconds ProgressInterval {100};

void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        out.push_back(uint8_t(v >> (8 * i)));
    }
}

void PutU64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; i++) {
        out.push_back(uint8_t(v >> (8 * i)));
    }
}

// Name record: word count, checksum, the upper-cased name and the name as
// written, each zero-padded to whole 4-byte words (at least one zero byte).
void PutNameRecord(std::vector<uint8_t>& table, const std::string& name, int charCodeType)
{
    std::string upper = UpperArchiveName(name, charCodeType);
    uint32_t words = uint32_t(name.size() / 4 + 1);
    uint16_t checksum = 0;
    for (unsigned char c : upper) {
        checksum = uint16_t(checksum + c);
    }
    PutU16(table, uint16_t(words));
    PutU16(table, checksum);
    for (const std::string& s : {upper, name}) {
        table.insert(table.end(), s.begin(), s.end());
        table.resize(table.size() + words * 4 - s.size(), 0);
    }
}

struct DirectoryRecord {
    const ArchiveTreeNode* node;
    uint32_t entryIndex;    // the folder's own entry
    uint32_t parentRecord;  // ArchiveNoParent for the root
    uint32_t firstEntry;
};

// Children of one folder take consecutive entries; subfolders are laid out
// depth first after them, so every folder's record index is known before its
// entry is written.
struct Layout {
    std::vector<const ArchiveTreeNode*> entries;
    std::vector<uint32_t> entryRecord;  // per entry: its folder record, or ArchiveNoParent
    std::vector<DirectoryRecord> records;
};

void LayOut(Layout& layout, uint32_t recordIndex)
{
    const ArchiveTreeNode* node = layout.records[recordIndex].node;
    uint32_t first = uint32_t(layout.entries.size());
    layout.records[recordIndex].firstEntry = first;
    for (const ArchiveTreeNode& child : node->children) {
        layout.entries.push_back(&child);
        layout.entryRecord.push_back(ArchiveNoParent);
    }
    for (size_t i = 0; i < node->children.size(); i++) {
        const ArchiveTreeNode& child = node->children[i];
        if (!child.isDirectory) {
            continue;
        }
        uint32_t childRecord = uint32_t(layout.records.size());
        layout.entryRecord[first + i] = childRecord;
        layout.records.push_back({&child, uint32_t(first + i), recordIndex, 0});
        LayOut(layout, childRecord);
    }
}

bool HasSeparator(const std::string& name, int charCodeType)
{
    for (size_t i = 0; i < name.size(); i++) {
        uint8_t c = uint8_t(name[i]);
        if (c == '\\' || c == '/') {
            return true;
        }
        if (IsLeadByte(charCodeType, c)) {
            i++;
        }
    }
    return false;
}

// Limits a packed tree must keep: the archive's offsets and sizes are
// 32-bit, and the files are held in memory while they are packed.
constexpr uint64_t MaxPackedBytes = 0xFFFFFFFFu;

struct TreeReader {
    uint32_t codePage;
    int charCodeType;
    const HostEntry* skip;
    uint64_t totalBytes;
    std::string* error;
};

// Reads exactly the measured size and checks that the file ends there: one
// that changed while packing fails with errno 0, a read that failed with its errno.
bool ReadExactly(int file, uint8_t* buffer, uint64_t size)
{
    uint64_t done = 0;
    for (;;) {
        uint8_t probe;
        const bool full = done == size;
        int64_t n = full ? HostRead(file, &probe, 1) : HostRead(file, buffer + done, size - done);
        if (n < 0) {
            return false;
        }
        if (full || n == 0) {
            if (full && n == 0) {
                return true;
            }
            errno = 0;  // longer or shorter than measured: it changed while packing
            return false;
        }
        done += uint64_t(n);
    }
}

int Refuse(TreeReader& reader, const std::string& message)
{
    *reader.error = message;
    return -1;
}

// First pass: names, kinds, times and sizes, every file measured on its
// opened descriptor, nothing read. innerLength: bytes of the folder's path
// inside the archive; depth: folders above its entries.
int MeasureFolder(TreeReader& reader, int folderFile, const std::string& path, size_t innerLength, int depth,
                  ArchiveTreeNode* folder)
{
    std::vector<std::string> names;
    if (!HostListFolder(folderFile, &names)) {
        return Refuse(reader, "cannot read folder " + path + ": " + std::strerror(errno));
    }
    std::sort(names.begin(), names.end());
    std::map<std::string, std::string> byUpperName;  // lookups ignore letter case
    for (const std::string& name : names) {
        std::string childPath = path + "/" + name;
        std::string stored;
        if (!KitTextToCodePage(reader.codePage, name, &stored)) {
            return Refuse(reader, "cannot pack " + childPath + ": code page " + std::to_string(reader.codePage) +
                                      " cannot hold the name");
        }
        std::string fault = PortableNameFault(name);
        if (fault.empty()) {
            fault = ArchiveNameFault(stored, reader.charCodeType);
        }
        if (!fault.empty()) {
            return Refuse(reader, "cannot pack " + childPath + ": " + fault);
        }
        size_t childLength = innerLength + (innerLength ? 1 : 0) + stored.size();
        if (childLength > ToolPathMax) {
            return Refuse(reader, "cannot pack " + childPath + ": its path inside the archive would pass " +
                                      std::to_string(ToolPathMax) + " bytes");
        }
        auto [it, added] = byUpperName.emplace(UpperArchiveName(stored, reader.charCodeType), name);
        if (!added) {
            return Refuse(reader, "names differ only in letter case: " + path + "/" + it->second + " and " + name);
        }
        HostEntry entry;
        if (!HostLookAt(folderFile, name.c_str(), &entry)) {
            return Refuse(reader, "cannot look at " + childPath + ": " + std::strerror(errno));
        }
        ArchiveTreeNode child;
        child.name = stored;
        child.hostName = name;
        if (entry.kind == HostEntryKind::Folder) {
            if (depth + 1 > ArchiveMaxFolderDepth) {
                return Refuse(reader, "refusing to pack: " + childPath + " nests deeper than " +
                                          std::to_string(ArchiveMaxFolderDepth) + " folders, which the reader refuses");
            }
            int childFile = HostOpenFolderAt(folderFile, name.c_str());
            if (childFile < 0) {
                return Refuse(reader, "cannot open folder " + childPath + ": " + std::strerror(errno));
            }
            child.isDirectory = true;
            bool described = HostDescribe(childFile, &entry);
            int rc = described ? MeasureFolder(reader, childFile, childPath, childLength, depth + 1, &child) : -1;
            HostClose(childFile);
            if (!described) {
                return Refuse(reader, "cannot look at " + childPath + ": " + std::strerror(errno));
            }
            if (rc != 0) {
                return -1;
            }
        } else if (entry.kind == HostEntryKind::File) {
            int file = HostOpenFileForReading(folderFile, name.c_str(), &entry);
            if (file < 0) {
                return Refuse(reader, "cannot open " + childPath + " as a regular file: " + std::strerror(errno));
            }
            HostClose(file);
            if (reader.skip && SameHostFile(entry, *reader.skip)) {
                continue;  // the archive this pack replaces
            }
            if (entry.size >= MaxPackedBytes) {
                return Refuse(reader, "cannot pack " + childPath + ": it holds " + std::to_string(entry.size) +
                                          " bytes; an archive holds files below 4 GiB");
            }
            child.measuredSize = entry.size;
            reader.totalBytes += entry.size;
            if (reader.totalBytes >= MaxPackedBytes) {
                return Refuse(reader, "cannot pack " + childPath + ": the files up to it add up to 4 GiB or more, "
                                                                   "more than an archive holds");
            }
        } else {
            return Refuse(reader, "not a file or folder (links are not followed): " + childPath);
        }
        child.lastWriteTime = FileTimeFromUnix(entry.modifiedSeconds, entry.modifiedNanoseconds);
        child.creationTime = child.lastAccessTime = child.lastWriteTime;
        folder->children.push_back(std::move(child));
    }
    return 0;
}
// Second pass: the contents, each file measured again on its descriptor
// before it is read, so a file that grew since the first pass is still
// refused before it is read.
int ReadContents(TreeReader& reader, int folderFile, const std::string& path, ArchiveTreeNode* folder)
{
    for (ArchiveTreeNode& child : folder->children) {
        std::string childPath = path + "/" + child.hostName;
        if (child.isDirectory) {
            int childFile = HostOpenFolderAt(folderFile, child.hostName.c_str());
            if (childFile < 0) {
                return Refuse(reader, "cannot open folder " + childPath + ": " + std::strerror(errno));
            }
            int rc = ReadContents(reader, childFile, childPath, &child);
            HostClose(childFile);
            if (rc != 0) {
                return -1;
            }
            continue;
        }
        HostEntry entry;
        int file = HostOpenFileForReading(folderFile, child.hostName.c_str(), &entry);
        if (file < 0) {
            return Refuse(reader, "cannot open " + childPath + " as a regular file: " + std::strerror(errno));
        }
        if (entry.size != child.measuredSize) {
            HostClose(file);
            return Refuse(reader, "cannot pack " + childPath + ": it changed while it was packed");
        }
        reader.totalBytes += entry.size;
        if (entry.size >= MaxPackedBytes || reader.totalBytes >= MaxPackedBytes) {
            HostClose(file);
            return Refuse(reader, "cannot pack " + childPath + ": it grew past what an archive holds while packing");
        }
        child.data.resize(size_t(entry.size));
        bool read = ReadExactly(file, child.data.data(), entry.size);
        int readError = errno;
        HostEntry after;
        // A file written to while it was read keeps its size but not its time.
        bool changed = read && HostDescribe(file, &after) &&
                       (after.size != entry.size || after.modifiedSeconds != entry.modifiedSeconds ||
                        after.modifiedNanoseconds != entry.modifiedNanoseconds);
        HostClose(file);
        if (!read && readError != 0) {
            return Refuse(reader, "cannot read " + childPath + ": " + std::strerror(readError));
        }
        if (!read || changed) {
            return Refuse(reader, "cannot pack " + childPath + ": it changed while it was packed");
        }
    }
    return 0;
}

// Compression of an archive's files on worker threads. Each worker takes
// the next file in turn; the thread that places the files waits for each
// block in order.
struct Compression {
    std::vector<const ArchiveTreeNode*> files;
    EncoderSettings encoder;
    std::atomic<size_t> nextFile {0};
    std::atomic<uint64_t> encodedBytes {0};  // input bytes compressed so far, in all files
    std::atomic<bool> stop {false};
    std::mutex mutex;  // guards blocks and ready
    std::condition_variable fileReady;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<char> ready;
};

// What a worker has counted of the file it is compressing.
struct WorkerProgress {
    Compression* compression;
    uint64_t counted;
};

void CountEncoded(uint64_t encoded, void* context)
{
    auto* progress = static_cast<WorkerProgress*>(context);
    progress->compression->encodedBytes += encoded - progress->counted;
    progress->counted = encoded;
}

void CompressFiles(Compression* compression)
{
    WorkerProgress progress {compression, 0};
    EncoderSettings encoder = compression->encoder;
    encoder.progress = CountEncoded;
    encoder.progressContext = &progress;
    for (;;) {
        size_t i = compression->nextFile++;
        if (i >= compression->files.size() || compression->stop) {
            return;
        }
        const std::vector<uint8_t>& data = compression->files[i]->data;
        progress.counted = 0;
        std::vector<uint8_t> block = ArchiveEncode(data.data(), data.size(), encoder);
        CountEncoded(data.size(), &progress);
        std::lock_guard<std::mutex> lock(compression->mutex);
        compression->blocks[i] = std::move(block);
        compression->ready[i] = 1;
        compression->fileReady.notify_all();
    }
}

// Threads for jobs (0: one per core this process may run on).
size_t JobCount(int jobs)
{
    if (jobs > 0) {
        return size_t(std::min(jobs, MaxPackJobs));
    }
    return size_t(std::clamp(HostProcessorCount(), 1, MaxPackJobs));
}

}  // namespace

// Both work in unsigned arithmetic: a time field holds any 64-bit value,
// and the far ends of that range must not overflow a signed count.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds)
{
    return uint64_t(FileTimeUnixEpoch) + uint64_t(seconds) * 10000000u + uint64_t(nanoseconds / 100);
}

int64_t UnixSecondsFromFileTime(uint64_t fileTime)
{
    const uint64_t epoch = uint64_t(FileTimeUnixEpoch);
    if (fileTime >= epoch) {
        return int64_t((fileTime - epoch) / 10000000);
    }
    return -int64_t((epoch - fileTime + 9999999) / 10000000);
}

std::string UpperArchiveName(const std::string& name, int charCodeType)
{
    std::string upper(name.size(), '\0');
    UpperCaseArchiveName(charCodeType, name.data(), name.size(), upper.data());
    return upper;
}

std::string ArchiveNameFault(const std::string& name, int charCodeType)
{
    if (name.empty() || name == "." || name == "..") {
        return "the name is empty, \".\" or \"..\"";
    }
    if (name.size() > ToolNameMax) {
        return "the name is " + std::to_string(name.size()) + " bytes, longer than the " +
               std::to_string(ToolNameMax) + " a lookup matches";
    }
    if (name.find('/') != std::string::npos) {
        return "the name holds a \"/\"";
    }
    if (HasSeparator(name, charCodeType)) {
        return "the name holds a separator, it could not be looked up";
    }
    // A control byte in a file name would reach terminals and scripts that list the folder.
    for (char c : name) {
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) {
            return "the name holds a control byte";
        }
    }
    return "";
}

std::string PortableNameFault(const std::string& hostName)
{
    for (char c : hostName) {
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) {
            return "the name holds a control character";
        }
        if (std::strchr("<>:\"/\\|?*", c) != nullptr) {
            return std::string("the name holds \"") + c + "\", which Windows keeps for itself";
        }
    }
    if (!hostName.empty() && (hostName.back() == '.' || hostName.back() == ' ') && hostName != "." &&
        hostName != "..") {
        return "the name ends in a dot or a space, which Windows drops";
    }
    // A device name stays one with any extension, and with spaces before it.
    std::string base = hostName.substr(0, hostName.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    base = UpperArchiveName(base, CharCodeUtf8);
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL"};
    bool device = std::find_if(std::begin(devices), std::end(devices),
                               [&](const char* d) { return base == d; }) != std::end(devices);
    device = device || (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
                        base[3] >= '1' && base[3] <= '9');
    if (device) {
        return "the name is a device's on Windows";
    }
    return "";
}

int ReadArchiveTree(const char* directory, uint32_t codePage, const HostEntry* skip, ArchiveTreeNode* root,
                    std::string* error)
{
    int folder = HostOpenFolder(directory);
    HostEntry entry;
    if (folder < 0 || !HostDescribe(folder, &entry)) {
        if (folder >= 0) {
            HostClose(folder);
        }
        *error = std::string("not a folder: ") + directory;
        return -1;
    }
    *root = ArchiveTreeNode {};
    root->isDirectory = true;
    root->lastWriteTime = FileTimeFromUnix(entry.modifiedSeconds, entry.modifiedNanoseconds);
    root->creationTime = root->lastAccessTime = root->lastWriteTime;
    TreeReader reader {codePage, CharCodeTypeFromCodePage(codePage), skip, 0, error};
    int rc = MeasureFolder(reader, folder, directory, 0, 0, root);
    if (rc == 0) {
        reader.totalBytes = 0;
        rc = ReadContents(reader, folder, directory, root);
    }
    HostClose(folder);
    return rc;
}

int BuildArchiveImage(const ArchiveTreeNode& root, const ArchiveWriteOptions& options,
                      std::vector<uint8_t>* image, std::string* error)
{
    if (options.version < 0 || options.version > ArchiveMaxVersion) {
        *error = "version must be 0 to 4";
        return -1;
    }
    const bool v4 = options.version == 4;
    const bool compressing = options.version >= ArchiveCompressingVersion && options.compress;
    const int charCodeType = v4 ? CharCodeTypeFromCodePage(options.codePage) : 0;
    const uint32_t headerSize = v4 ? ArchiveHeaderSizeV4 : ArchiveHeaderSizeV0;
    const uint32_t entrySize = options.version >= ArchiveCompressingVersion ? ArchiveEntrySizeV2 : ArchiveEntrySizeV0;

    Layout layout;
    layout.entries.push_back(&root);  // the root's own entry, at offset 0
    layout.entryRecord.push_back(0);
    layout.records.push_back({&root, 0, ArchiveNoParent, 0});
    LayOut(layout, 0);

    uint64_t totalBytes = 0;
    for (const ArchiveTreeNode* node : layout.entries) {
        totalBytes += node->data.size();
    }

    // Files are compressed on worker threads, in layout order, and placed
    // here in the same order as each is ready: the image does not depend on
    // the thread count.
    Compression compression;
    if (compressing) {
        for (const ArchiveTreeNode* node : layout.entries) {
            if (!node->isDirectory && !node->data.empty()) {
                compression.files.push_back(node);
            }
        }
    }
    compression.encoder = options.encoder;
    compression.blocks.resize(compression.files.size());
    compression.ready.assign(compression.files.size(), 0);
    std::vector<std::thread> workers;
    int jobs = int(std::min<size_t>(JobCount(options.jobs), compression.files.size()));
    for (int j = 0; j < jobs; j++) {
        workers.emplace_back(CompressFiles, &compression);
    }

    // Data area, right after the header.
    std::vector<uint8_t>& out = *image;
    out.assign(headerSize, 0);
    std::vector<uint32_t> dataOffset(layout.entries.size(), 0);
    std::vector<uint32_t> compressedSize(layout.entries.size(), ArchiveNotCompressed);
    uint64_t storedBytes = 0;  // of files placed without compressing
    auto reportProgress = [&] {
        if (options.progress) {
            options.progress(compression.encodedBytes.load() + storedBytes, totalBytes, options.progressContext);
        }
    };
    bool placed = true;
    size_t nextBlock = 0;  // index in compression.files
    for (size_t i = 0; i < layout.entries.size(); i++) {
        const ArchiveTreeNode* node = layout.entries[i];
        if (node->isDirectory) {
            continue;
        }
        const std::vector<uint8_t>& data = node->data;
        if (out.size() + data.size() > 0xFFFFFFFFu) {
            *error = "archive would pass 4 GiB";
            placed = false;
            break;
        }
        dataOffset[i] = uint32_t(out.size() - headerSize);
        std::vector<uint8_t> block;
        if (nextBlock < compression.files.size() && compression.files[nextBlock] == node) {
            std::unique_lock<std::mutex> lock(compression.mutex);
            while (!compression.ready[nextBlock]) {
                if (compression.fileReady.wait_for(lock, ProgressInterval) == std::cv_status::timeout) {
                    lock.unlock();
                    reportProgress();
                    lock.lock();
                }
            }
            block = std::move(compression.blocks[nextBlock++]);
        } else {
            storedBytes += data.size();
        }
        // A file that compression hardly shrinks (music, images compressed
        // already) is stored: every later read would decode it for little.
        if (!block.empty() && block.size() < data.size() - data.size() / 64) {
            compressedSize[i] = uint32_t(block.size());
            out.insert(out.end(), block.begin(), block.end());
        } else {
            out.insert(out.end(), data.begin(), data.end());
        }
        reportProgress();
    }
    compression.stop = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (!placed) {
        return -1;
    }

    // Table block: name table, file table, directory table.
    std::vector<uint8_t> names, files, folders;
    for (size_t i = 0; i < layout.entries.size(); i++) {
        const ArchiveTreeNode* node = layout.entries[i];
        uint32_t nameOffset = uint32_t(names.size());
        PutNameRecord(names, node->name, charCodeType);
        uint32_t attributes = node->attributes    ? node->attributes
                              : node->isDirectory ? ArchiveAttributeDirectory
                                                  : FileAttributeArchive;
        PutU32(files, nameOffset);
        PutU32(files, attributes);
        PutU64(files, node->creationTime);
        PutU64(files, node->lastAccessTime);
        PutU64(files, node->lastWriteTime);
        if (node->isDirectory) {
            PutU32(files, layout.entryRecord[i] * ArchiveDirectorySize);
            PutU32(files, 0);
        } else {
            PutU32(files, dataOffset[i]);
            PutU32(files, uint32_t(node->data.size()));
        }
        if (entrySize == ArchiveEntrySizeV2) {
            PutU32(files, compressedSize[i]);
        }
    }
    for (const DirectoryRecord& record : layout.records) {
        PutU32(folders, record.entryIndex * entrySize);
        PutU32(folders, record.parentRecord == ArchiveNoParent ? ArchiveNoParent
                                                               : record.parentRecord * ArchiveDirectorySize);
        PutU32(folders, uint32_t(record.node->children.size()));
        PutU32(folders, record.firstEntry * entrySize);
    }
    uint64_t tableSize = uint64_t(names.size()) + files.size() + folders.size();
    if (out.size() + tableSize > 0xFFFFFFFFu) {
        *error = "archive would pass 4 GiB";
        return -1;
    }
    uint32_t tableOffset = uint32_t(out.size());
    out.insert(out.end(), names.begin(), names.end());
    out.insert(out.end(), files.begin(), files.end());
    out.insert(out.end(), folders.begin(), folders.end());

    std::vector<uint8_t> header;
    PutU16(header, ArchiveMagic);
    PutU16(header, uint16_t(options.version));
    PutU32(header, uint32_t(tableSize));
    PutU32(header, headerSize);  // dataStart
    PutU32(header, tableOffset);
    PutU32(header, uint32_t(names.size()));                 // fileTableOffset
    PutU32(header, uint32_t(names.size() + files.size()));  // directoryTableOffset
    if (v4) {
        PutU32(header, options.codePage);
    }
    std::copy(header.begin(), header.end(), out.begin());

    ArchiveKey key;
    if (options.fallbackKey) {
        MakeFallbackArchiveKey(&key);
    } else {
        MakeArchiveKey(options.hasKeyString ? options.keyString.c_str() : nullptr, &key);
    }
    ScrambleArchiveBytes(out.data(), out.size(), 0, &key);
    return 0;
}

void SetArchiveTreeTimes(ArchiveTreeNode* node, int64_t seconds)
{
    node->creationTime = node->lastAccessTime = node->lastWriteTime = FileTimeFromUnix(seconds, 0);
    for (ArchiveTreeNode& child : node->children) {
        SetArchiveTreeTimes(&child, seconds);
    }
}

int PackArchiveDirectory(const char* directory, const char* outputPath,
                         const ArchiveWriteOptions& options, std::string* error)
{
    const uint32_t codePage = options.version == 4 ? options.codePage : 932;
    // An archive already at the output is replaced: it keeps its permissions,
    // and it is never packed into its successor.
    HostEntry existing;
    const bool replacing = HostDescribePath(outputPath, &existing) && existing.kind == HostEntryKind::File;
    ArchiveTreeNode root;
    if (ReadArchiveTree(directory, codePage, replacing ? &existing : nullptr, &root, error) != 0) {
        return -1;
    }
    if (options.hasFixedTime) {
        SetArchiveTreeTimes(&root, options.fixedTime);
    }
    std::vector<uint8_t> image;
    if (BuildArchiveImage(root, options, &image, error) != 0) {
        return -1;
    }

    // Written to a new file of its own beside the target and renamed, so a
    // failed or interrupted pack never leaves half an archive and nothing
    // already there is opened or followed.
    std::string temporary;
    HostHoldInterruptions(true);
    int file = HostCreateTemporaryBeside(outputPath, &temporary);
    if (file >= 0) {
        HostTrackCreated(temporary, false);
    }
    HostHoldInterruptions(false);
    if (file < 0) {
        *error = std::string("cannot create a temporary file beside ") + outputPath + ": " + std::strerror(errno);
        return -1;
    }
    bool ok = HostWriteAll(file, image.data(), image.size());
    if (!ok) {
        int saved = errno;
        HostClose(file);
        errno = saved;
    }
    HostHoldInterruptions(true);
    ok = ok && HostCommitTemporary(file, temporary, outputPath, replacing ? existing.mode : 0);
    if (!ok) {
        *error = std::string("cannot write ") + outputPath + ": " + std::strerror(errno);
        HostRemoveCreated();
    }
    HostKeepCreated();
    HostHoldInterruptions(false);
    return ok ? 0 : -1;
}
