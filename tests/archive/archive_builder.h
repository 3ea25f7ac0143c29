// Test fixture writer: lays out archives byte by byte from a small tree so
// the reader's tests can build every version and then damage single fields.
// Kept apart from the archive tool's writer so both are checked against the
// format document rather than against each other.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace archive_test {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// One file or directory of the tree. A file with a non-empty block is stored
// compressed: block is its whole compressed block, contents its decoded size.
struct Node {
    std::string name;
    bool directory = false;
    Bytes contents;
    Bytes block;
    std::vector<Node> children;
};

inline Node File(const std::string& name, const std::string& contents)
{
    return Node {name, false, ToBytes(contents), {}, {}};
}

inline Node CompressedFile(const std::string& name, const std::string& contents, const Bytes& block)
{
    return Node {name, false, ToBytes(contents), block, {}};
}

inline Node Directory(const std::string& name, std::vector<Node> children)
{
    return Node {name, true, {}, {}, std::move(children)};
}

// Plain (unscrambled) archive bytes with the absolute offsets of its parts.
struct Built {
    Bytes bytes;
    uint32_t headerSize = 0;
    uint32_t entrySize = 0;
    uint32_t tableOffset = 0;     // name table
    uint32_t fileTable = 0;       // absolute
    uint32_t directoryTable = 0;  // absolute
};

inline void PutU16(Bytes& bytes, size_t at, uint16_t value)
{
    bytes[at] = value & 0xFF;
    bytes[at + 1] = value >> 8;
}

inline void PutU32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++) {
        bytes[at + i] = (value >> (8 * i)) & 0xFF;
    }
}

inline uint32_t GetU32(const Bytes& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Name record: word count, checksum, upper-cased words, words as written.
// leadByte decides which bytes begin two-byte characters.
inline Bytes NameRecord(const std::string& name, bool (*leadByte)(uint8_t))
{
    std::string upper = name;
    for (size_t i = 0; i < upper.size(); i++) {
        uint8_t byte = upper[i];
        if (leadByte(byte) && i + 1 < upper.size()) {
            i++;
        } else if (byte >= 'a' && byte <= 'z') {
            upper[i] = byte - 'a' + 'A';
        }
    }
    uint32_t words = name.size() / 4 + 1;
    uint32_t checksum = 0;
    for (uint8_t byte : upper) {
        checksum += byte;
    }
    Bytes record(4 + 8 * words, 0);
    PutU16(record, 0, words);
    PutU16(record, 2, checksum & 0xFFFF);
    memcpy(record.data() + 4, upper.data(), upper.size());
    memcpy(record.data() + 4 + 4 * words, name.data(), name.size());
    return record;
}

inline bool ShiftJisLead(uint8_t byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

inline bool HighBitLead(uint8_t byte)
{
    return byte >= 0x80;
}

// Lays out header, data area, name table, file table and directory table in
// that order. Directories are numbered breadth first; the root's record is
// at offset 0 of the directory table.
inline Built Build(const Node& root, uint16_t version, uint32_t codePage = 0)
{
    bool (*leadByte)(uint8_t) =
        version == 4 && (codePage == 949 || codePage == 950 || codePage == 936) ? HighBitLead : ShiftJisLead;
    Built built;
    built.headerSize = version == 4 ? 28 : 24;
    built.entrySize = version <= 1 ? 40 : 44;

    std::vector<const Node*> directories {&root};
    std::vector<uint32_t> parents {0xFFFFFFFF};
    for (size_t i = 0; i < directories.size(); i++) {
        for (const Node& child : directories[i]->children) {
            if (child.directory) {
                directories.push_back(&child);
                parents.push_back(i * 16);
            }
        }
    }

    Bytes data, names, files, dirs;
    size_t nextDirectory = 1;
    for (size_t d = 0; d < directories.size(); d++) {
        const Node& directory = *directories[d];
        Bytes record(16, 0);
        PutU32(record, 4, parents[d]);
        PutU32(record, 8, directory.children.size());
        PutU32(record, 12, files.size());
        dirs.insert(dirs.end(), record.begin(), record.end());

        for (const Node& child : directory.children) {
            Bytes entry(built.entrySize, 0);
            PutU32(entry, 0, names.size());
            Bytes name = NameRecord(child.name, leadByte);
            names.insert(names.end(), name.begin(), name.end());
            if (child.directory) {
                PutU32(entry, 4, ArchiveAttributeDirectory);
                PutU32(entry, 32, nextDirectory++ * 16);
            } else {
                PutU32(entry, 4, 0x20);
                PutU32(entry, 32, data.size());
                PutU32(entry, 36, child.contents.size());
                const Bytes& stored = child.block.empty() ? child.contents : child.block;
                if (built.entrySize == 44) {
                    PutU32(entry, 40, child.block.empty() ? ArchiveNotCompressed : child.block.size());
                }
                data.insert(data.end(), stored.begin(), stored.end());
            }
            files.insert(files.end(), entry.begin(), entry.end());
        }
    }

    built.tableOffset = built.headerSize + data.size();
    built.fileTable = built.tableOffset + names.size();
    built.directoryTable = built.fileTable + files.size();
    Bytes& out = built.bytes;
    out.assign(built.headerSize, 0);
    out[0] = 0x44;
    out[1] = 0x58;
    PutU16(out, 2, version);
    PutU32(out, 4, names.size() + files.size() + dirs.size());
    PutU32(out, 8, built.headerSize);
    PutU32(out, 12, built.tableOffset);
    PutU32(out, 16, names.size());
    PutU32(out, 20, names.size() + files.size());
    if (version == 4) {
        PutU32(out, 24, codePage);
    }
    for (const Bytes* part : {&data, &names, &files, &dirs}) {
        out.insert(out.end(), part->begin(), part->end());
    }
    return built;
}

// A version 4 archive whose root holds `folders` folders that all list the
// same `files` file entries: small on disk, folders x files entries to a
// reader that lets entries be shared.
inline Built SharedEntriesArchive(uint32_t folders, uint32_t files)
{
    Built built;
    built.headerSize = 28;
    built.entrySize = 44;
    Bytes names = NameRecord("x", ShiftJisLead);
    Bytes entries((folders + files) * 44, 0);
    for (uint32_t i = 0; i < folders + files; i++) {
        bool folder = i < folders;
        PutU32(entries, i * 44 + 4, folder ? ArchiveAttributeDirectory : 0x20);
        PutU32(entries, i * 44 + 32, folder ? (i + 1) * 16 : 0);
        PutU32(entries, i * 44 + 40, ArchiveNotCompressed);
    }
    Bytes records((folders + 1) * 16, 0);
    PutU32(records, 4, 0xFFFFFFFF);
    PutU32(records, 8, folders);
    for (uint32_t i = 1; i <= folders; i++) {
        PutU32(records, i * 16 + 8, files);
        PutU32(records, i * 16 + 12, folders * 44);
    }
    built.tableOffset = built.headerSize;
    built.fileTable = built.tableOffset + names.size();
    built.directoryTable = built.fileTable + entries.size();
    Bytes& out = built.bytes;
    out.assign(built.headerSize, 0);
    out[0] = 0x44;
    out[1] = 0x58;
    PutU16(out, 2, 4);
    PutU32(out, 4, names.size() + entries.size() + records.size());
    PutU32(out, 8, built.headerSize);
    PutU32(out, 12, built.tableOffset);
    PutU32(out, 16, names.size());
    PutU32(out, 20, names.size() + entries.size());
    PutU32(out, 24, 932);
    for (const Bytes* part : {&names, &entries, &records}) {
        out.insert(out.end(), part->begin(), part->end());
    }
    return built;
}

// XORs every byte with key[offset mod 12], one byte at a time.
inline Bytes Scrambled(Bytes bytes, const ArchiveKey& key)
{
    for (size_t i = 0; i < bytes.size(); i++) {
        bytes[i] ^= key.bytes[i % ArchiveKeySize];
    }
    return bytes;
}

inline ArchiveKey KeyFor(const char* keyString)
{
    ArchiveKey key;
    MakeArchiveKey(keyString, &key);
    return key;
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace archive_test
