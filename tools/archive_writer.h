// Torvalen archive tool library: the block encoder and the archive writer.
// The reader side lives in archive/ (archive/archive.h); this library only
// produces archives and compressed blocks that the reader accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"

// ---- Block encoder ----
// A block is decodedSize (4), blockSize (4), the escape byte, then tokens:
// plain bytes, escape+escape for the escape byte itself, and back-references
// escape, code, [x], 1-3 distance bytes (lengths 4..8195, distances 1..16 MiB).
constexpr uint32_t EncoderMinMatch = 4;
constexpr uint32_t EncoderMaxMatch = 8195;
constexpr uint32_t EncoderMaxDistance = 1u << 24;
constexpr size_t EncoderBlockHeaderSize = 9;

enum class EncoderMethod {
    // One hashed earlier position per place, the first match that pays is
    // taken: packs at hundreds of MB/s, blocks about LZ4's size.
    Greedy,
    // Hash chains searched chainDepth deep with a lazy step: several times
    // slower, the smallest blocks.
    Chains,
};

struct EncoderSettings {
    EncoderMethod method = EncoderMethod::Chains;
    uint32_t windowBytes = 1u << 22;  // how far back matches are looked for (at most 16 MiB)
    int chainDepth = 32;              // Chains: candidates tried per position
    uint32_t niceLength = 512;        // Chains: a match this long ends the search at once
    // Bytes a match must save beyond its own size. A back-reference costs the
    // decoder more than a few literals do, so one that barely pays is left as
    // literals: fewer, longer tokens decode faster for a little size.
    int tokenPenalty = 2;
    // Extra bytes a match farther back than farDistance must save: its
    // source has most likely left the nearer caches, and the decoder waits
    // for it.
    uint32_t farDistance = 1u << 18;
    int farPenalty = 16;
    // Extra bytes a match nearer than nearDistance must save: its source was
    // written moments before, and reading it back waits for those writes.
    uint32_t nearDistance = 48;
    int nearPenalty = 3;
    // Called about every MiB of input, on the encoding thread, with the bytes encoded so far.
    void (*progress)(uint64_t encodedBytes, void* context) = nullptr;
    void* progressContext = nullptr;
};

// Compression levels: 1 the greedy method, 2 the default settings (the
// smallest blocks, costed for decoding speed).
constexpr int EncoderFastestLevel = 1;
constexpr int EncoderBestLevel = 2;
// The settings of a level; false (settings untouched) for one out of range.
bool EncoderSettingsForLevel(int level, EncoderSettings* settings);

// Largest block ArchiveEncode can produce for an input of that many bytes.
size_t ArchiveEncodeBound(size_t inputBytes);
// The least frequent byte of the input (the lowest such value on a tie).
uint8_t ChooseEscapeByte(const uint8_t* input, size_t inputBytes);
// Encodes the whole input as one block. Inputs of 4 GiB or more are refused
// with an empty result.
std::vector<uint8_t> ArchiveEncode(const uint8_t* input, size_t inputBytes,
                                   const EncoderSettings& settings = {});

// ---- Archive tree ----
// One node per file or folder, with its name as it is to be stored. The
// writer stores names as given; the directory reader below refuses names the
// archive could not hold.
struct ArchiveTreeNode {
    std::string name;           // in the archive's code page
    std::string hostName;       // read from a folder: the file's name there (UTF-8)
    uint64_t measuredSize = 0;  // read from a folder: the file's size when it was measured
    bool isDirectory = false;
    uint32_t attributes = 0;    // 0: 0x10 for folders, 0x20 for files
    uint64_t creationTime = 0;  // Windows FILETIME units
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    std::vector<uint8_t> data;              // files only
    std::vector<ArchiveTreeNode> children;  // folders only, in the order they are stored
};

// Converts Unix seconds and nanoseconds to a Windows FILETIME.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
// Converts a Windows FILETIME back to Unix seconds (rounded down).
int64_t UnixSecondsFromFileTime(uint64_t fileTime);

// ---- Names and paths the tool accepts ----
// The longest name a lookup can match; the reader refuses longer ones.
constexpr size_t ToolNameMax = ArchiveNameMaxLength;
// The longest path inside an archive (names joined by "/") that the tool
// lists, verifies, extracts or packs.
constexpr size_t ToolPathMax = 4095;
// Why extract would refuse the name, or "" when it is safe: empty, "." or
// "..", "/" anywhere, "\" where a character begins, a control byte (0x00
// to 0x1F, 0x7F), or longer than ToolNameMax bytes.
std::string ArchiveNameFault(const std::string& name, int charCodeType);
// Why some host could not create a file of this host name (UTF-8), or ""
// when every host can: one Windows keeps for itself (< > : " / \ | ? *), a
// control character, a trailing dot or space, or a device name (CON, PRN,
// AUX, NUL, COM1 to COM9, LPT1 to LPT9, with or without an extension).
// Checked at pack and before extract, so that an archive packed on one
// system extracts whole on every other.
std::string PortableNameFault(const std::string& hostName);

// Reads a folder from disk into a tree: entries sorted by name bytes, all three
// times from the modification time. Names are turned from the host's UTF-8
// into the code page. Every file is measured on its opened descriptor before
// anything is read, and the tree is refused (a message in *error) before any
// file is read when it holds a name the code page cannot hold, a name
// ArchiveNameFault or PortableNameFault refuses, a path longer than
// ToolPathMax, names that differ only in letter case, folders nested deeper
// than the reader takes, anything that is neither a file nor a folder
// (links, FIFOs and devices are never opened or followed), a file of 4 GiB or
// more, or files adding up to 4 GiB or more. The file skip names (when not
// nullptr) is left out: the archive being replaced, which a pack never reads
// into itself.
struct HostEntry;
int ReadArchiveTree(const char* directory, uint32_t codePage, const HostEntry* skip, ArchiveTreeNode* root,
                    std::string* error);

// ---- Writer ----
constexpr int MaxPackJobs = 256;

struct ArchiveWriteOptions {
    int version = 4;           // 0..4
    uint32_t codePage = 932;   // stored by version 4 only
    bool hasKeyString = true;  // false: the default key
    std::string keyString;     // used when hasKeyString
    bool fallbackKey = false;  // scramble with the fallback key instead
    bool compress = true;      // versions 2..4: compress where it makes a file smaller
    // Every entry's three times are this (Unix seconds) instead of the
    // files' own, so that one tree always packs to the same bytes.
    bool hasFixedTime = false;
    int64_t fixedTime = 0;
    EncoderSettings encoder;  // its progress is not called: see progress below
    // Threads that compress files side by side (at most MaxPackJobs); 0: one
    // per core. The image is the same whatever the count.
    int jobs = 0;
    // Called on the calling thread about every 100 ms while files are
    // compressed and after each file is placed, with bytes done and bytes in all.
    void (*progress)(uint64_t doneBytes, uint64_t totalBytes, void* context) = nullptr;
    void* progressContext = nullptr;
};

// Upper-cases ASCII a-z outside two-byte characters (by the lead-byte rule of charCodeType).
std::string UpperArchiveName(const std::string& name, int charCodeType);
// Builds the whole archive image, scrambled and ready to be written. Fails
// (-1, with *error set) when the archive would pass 4 GiB or the version is
// out of range.
int BuildArchiveImage(const ArchiveTreeNode& root, const ArchiveWriteOptions& options,
                      std::vector<uint8_t>* image, std::string* error);
// Gives every entry of the tree the three times of the Unix time seconds.
void SetArchiveTreeTimes(ArchiveTreeNode* node, int64_t seconds);
// Reads the folder and writes the archive file: ReadArchiveTree, BuildArchiveImage,
// then a new temporary file beside outputPath, renamed to it once complete.
int PackArchiveDirectory(const char* directory, const char* outputPath,
                         const ArchiveWriteOptions& options, std::string* error);
