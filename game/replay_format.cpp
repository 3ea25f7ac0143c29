// Replays and the best score as bytes (docs/replay.md). Every number is
// little-endian; every file ends with the CRC-32 of the bytes before it.
#include "game/replay_format.h"

#include <cstring>

// Each kind of kept file opens with its own 8 bytes, and CheckFrame compares them before the size,
// so a best-score file handed to DecodeReplay is reported as NotOurs rather than TooShort.
static const uint8_t ReplayMagic[8] = {0x89, 'T', 'V', 'R', '\r', '\n', 0x1A, '\n'};
static const uint8_t BestScoreMagic[8] = {0x89, 'T', 'V', 'B', '\r', '\n', 0x1A, '\n'};
// The header, one game-version character, the run count, one run of a
// one-byte length, the checksum.
static constexpr size_t ReplayMinBytes = ReplayHeaderBytes + 1 + 4 + 2 + 4;

const char* KeptFileErrorText(KeptFileError error)
{
    switch (error) {
    case KeptFileError::None:
        return "no error";
    case KeptFileError::TooShort:
        return "too short: cut off";
    case KeptFileError::TooLong:
        return "too long";
    case KeptFileError::NotOurs:
        return "not a file of this game";
    case KeptFileError::NewerFormat:
        return "written by a newer version of the game";
    case KeptFileError::Damaged:
        return "damaged or cut off: its checksum does not match";
    case KeptFileError::BadField:
        return "a value out of its range";
    case KeptFileError::BadKeys:
        return "its keys do not make up its frames";
    case KeptFileError::TrailingBytes:
        return "bytes after its end";
    }
    // The switch names every enumerator, so only a value cast from outside them reaches this line.
    return "unknown error";
}

// The CRC of each byte value, worked out once by the compiler.
struct ChecksumTable {
    // entries[v] is the CRC register after the byte value v has been shifted through all 8 bits,
    // so KeptFileChecksum can take a whole byte per step.
    uint32_t entries[256];
};

static constexpr ChecksumTable MakeChecksumTable()
{
    ChecksumTable table = {};
    for (uint32_t value = 0; value < 256; ++value) {
        uint32_t crc = value;
        for (int bit = 0; bit < 8; ++bit) {
            // Each step shifts the register right one bit and folds in the polynomial only when
            // the bit shifted out was 1; for example, value 0 stays 0 through all eight steps, so
            // entries[0] is 0.
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
        }
        table.entries[value] = crc;
    }
    return table;
}

static constexpr ChecksumTable Checksums = MakeChecksumTable();

uint32_t KeptFileChecksum(const uint8_t* data, size_t size)
{
    // The register starts as all ones and is inverted at the end, so an empty input (size 0) gives
    // 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        // The low byte of the register, xored with the next data byte, picks the table entry; the
        // rest of the register moves down 8 bits.
        crc = Checksums.entries[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    }
    return ~crc;
}

// ---- Writing ----

static void Put16(std::vector<uint8_t>* out, uint32_t value)
{
    // Low byte first, and only the low 16 bits of value are kept: 0x1234 appends 0x34, then 0x12.
    out->push_back(uint8_t(value));
    out->push_back(uint8_t(value >> 8));
}

static void Put32(std::vector<uint8_t>* out, uint32_t value)
{
    // Low half first, so 0x11223344 is written as 44 33 22 11.
    Put16(out, value & 0xFFFFu);
    Put16(out, value >> 16);
}

static void PutChecksum(std::vector<uint8_t>* out)
{
    // The checksum covers every byte already in out, magic included, so it must be the last thing
    // appended.
    Put32(out, KeptFileChecksum(out->data(), out->size()));
}

static bool IsVersionText(const char* text, size_t length)
{
    if (length == 0 || length > ReplayGameVersionMax) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        // A control byte fails here, and so does any byte with the top bit set, whether char is
        // signed (it is below 0x20) or unsigned (it is above 0x7E).
        if (text[i] < 0x20 || text[i] > 0x7E) {
            return false;
        }
    }
    return true;
}

static bool FieldsInRange(const Replay& replay)
{
    // Shared by EncodeReplay and DecodeReplay, so any record that encodes also decodes;
    // randomIndex may equal ReplayRandomWords itself.
    return (replay.ending == RunEnding::TimeUp || replay.ending == RunEnding::LivesGone) &&
           replay.score <= ReplayMaxScore && replay.scrollOffset <= ReplayMaxScrollOffset &&
           replay.randomIndex <= ReplayRandomWords && replay.frameCount >= ReplayMinFrames &&
           replay.frameCount <= ReplayMaxFrames;
}

std::vector<uint8_t> EncodeReplay(const Replay& replay)
{
    // strnlen stops at the array's end, so an array without '\0' gives 33, which IsVersionText
    // refuses, instead of being read past.
    const size_t versionLength = strnlen(replay.gameVersion, sizeof replay.gameVersion);
    if (!FieldsInRange(replay) || !IsVersionText(replay.gameVersion, versionLength)) {
        return {};
    }
    std::vector<uint8_t> out(ReplayMagic, ReplayMagic + sizeof ReplayMagic);
    // No valid record encodes to more than ReplayMaxBytes, so the appends below never reallocate.
    out.reserve(ReplayMaxBytes);
    // This order fixes the offsets DecodeReplay reads: format version at 8, ending 10,
    // previousKeys 11, scrollOffset 12, randomIndex 14, score 16, frameCount 20, random words from
    // 24 up to 24 + 4 * 624 = 2520, the version length byte at ReplayHeaderBytes - 1.
    Put16(&out, ReplayFormatVersion);
    out.push_back(uint8_t(replay.ending));
    out.push_back(replay.previousKeys);
    Put16(&out, replay.scrollOffset);
    Put16(&out, replay.randomIndex);
    Put32(&out, replay.score);
    Put32(&out, replay.frameCount);
    for (uint32_t word : replay.randomWords) {
        Put32(&out, word);
    }
    out.push_back(uint8_t(versionLength));
    out.insert(out.end(), replay.gameVersion, replay.gameVersion + versionLength);

    // Runs of equal key sets: the key set, then the run's length in 7-bit
    // groups, lowest first, the top bit set on all groups but the last.
    const size_t countAt = out.size();
    // The run count is known only after the loop, so four zero bytes hold its place until they are
    // overwritten below.
    Put32(&out, 0);
    uint32_t runs = 0;
    for (uint32_t start = 0; start < replay.frameCount; ++runs) {
        uint32_t end = start + 1;
        while (end < replay.frameCount && replay.keys[end] == replay.keys[start]) {
            ++end;
        }
        out.push_back(replay.keys[start]);
        uint32_t length = end - start;
        // Example: a run of 300 frames writes 0xAC (44 with the top bit), then 0x02;
        // ReplayMaxFrames is below 16384, so no length needs more than two groups.
        while (length >= 0x80) {
            out.push_back(uint8_t(0x80 | (length & 0x7F)));
            length >>= 7;
        }
        out.push_back(uint8_t(length));
        start = end;
    }
    for (int i = 0; i < 4; ++i) {
        out[countAt + i] = uint8_t(runs >> (8 * i));
    }
    PutChecksum(&out);
    return out;
}

std::vector<uint8_t> EncodeBestScore(uint32_t score)
{
    if (score > ReplayMaxScore) {
        return {};
    }
    std::vector<uint8_t> out(BestScoreMagic, BestScoreMagic + sizeof BestScoreMagic);
    Put16(&out, BestScoreFormatVersion);
    // Two zero bytes; DecodeBestScore refuses the file unless they are still zero. With the score
    // and checksum the file is 20 bytes, BestScoreBytes.
    Put16(&out, 0);
    Put32(&out, score);
    PutChecksum(&out);
    return out;
}

// ---- Reading ----

static uint32_t Get16(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8;
}

static uint32_t Get32(const uint8_t* at)
{
    return Get16(at) | Get16(at + 2) << 16;
}

// The checks every kept file starts with, in an order that names the most
// likely fault: its size, its kind, its version, then whether it is whole.
static KeptFileError CheckFrame(const uint8_t* data, size_t size, size_t minimum, size_t maximum,
                                const uint8_t (&magic)[8], uint16_t version)
{
    // The magic is compared only when at least 8 bytes exist; shorter input falls through to
    // TooShort.
    if (size >= sizeof magic && std::memcmp(data, magic, sizeof magic) != 0) {
        return KeptFileError::NotOurs;
    }
    if (size < minimum) {
        return KeptFileError::TooShort;
    }
    if (size > maximum) {
        return KeptFileError::TooLong;
    }
    // Reading offset 8 is within the data here because size is at least minimum.
    const uint32_t written = Get16(data + 8);
    if (written > version) {
        return KeptFileError::NewerFormat;
    }
    if (Get32(data + size - 4) != KeptFileChecksum(data, size - 4)) {
        return KeptFileError::Damaged;
    }
    // An older format version passes the checksum but is reported as BadField, since only the
    // current layout is read.
    return written == version ? KeptFileError::None : KeptFileError::BadField;
}

// Reads the run starting at *at: its key set and its length, in the
// shortest form, at least 1. False when it runs past end.
static bool ReadRun(const uint8_t* data, size_t end, size_t* at, uint8_t* keys, uint32_t* length)
{
    if (*at >= end) {
        return false;
    }
    *keys = data[(*at)++];
    *length = 0;
    for (int shift = 0; shift <= 14; shift += 7) {
        if (*at >= end) {
            return false;
        }
        const uint8_t group = data[(*at)++];
        *length |= uint32_t(group & 0x7F) << shift;
        if ((group & 0x80) == 0) {
            // A final group of 0 after a continued one would spell a length a longer way (0x85
            // 0x00 for 5), so it is refused; with length > 0 this leaves one encoding per length.
            return *length > 0 && (group != 0 || shift == 0);
        }
    }
    // A third group that still has its top bit set would make the length longer than three groups.
    return false;
}

KeptFileError DecodeReplay(const uint8_t* data, size_t size, Replay* replay)
{
    if (data == nullptr || replay == nullptr) {
        return KeptFileError::TooShort;
    }
    const KeptFileError frame =
        CheckFrame(data, size, ReplayMinBytes, ReplayMaxBytes, ReplayMagic, ReplayFormatVersion);
    if (frame != KeptFileError::None) {
        return frame;
    }
    Replay fields = {};
    // The raw byte is cast unchecked; FieldsInRange below refuses any value but TimeUp and
    // LivesGone.
    fields.ending = RunEnding(data[10]);
    fields.scrollOffset = uint16_t(Get16(data + 12));
    fields.randomIndex = Get16(data + 14);
    fields.score = Get32(data + 16);
    fields.frameCount = Get32(data + 20);
    const size_t versionLength = data[ReplayHeaderBytes - 1];
    const char* version = reinterpret_cast<const char*>(data + ReplayHeaderBytes);
    const size_t end = size - 4;  // where the checksum starts
    // The fit check comes before IsVersionText, and || stops at the first failure, so the version
    // text is read only when it lies inside the data, whatever length byte the file holds.
    if (!FieldsInRange(fields) || ReplayHeaderBytes + versionLength + 4 > end ||
        !IsVersionText(version, versionLength)) {
        return KeptFileError::BadField;
    }

    // The runs are checked whole before anything is written: *replay
    // changes only once the whole file is known good.
    const size_t runsAt = ReplayHeaderBytes + versionLength + 4;
    const uint32_t runs = Get32(data + runsAt - 4);
    // Each run covers at least one frame, so more runs than frames cannot add up, and zero runs
    // cannot cover the minimum of 3 frames.
    if (runs == 0 || runs > fields.frameCount) {
        return KeptFileError::BadKeys;
    }
    size_t at = runsAt;
    uint32_t frames = 0;
    uint8_t previous = 0;
    for (uint32_t run = 0; run < runs; ++run) {
        uint8_t keys = 0;
        uint32_t length = 0;
        // Each run differs from the one before: one replay, one encoding.
        if (!ReadRun(data, end, &at, &keys, &length) || length > fields.frameCount - frames ||
            (run > 0 && keys == previous)) {
            return KeptFileError::BadKeys;
        }
        previous = keys;
        frames += length;
    }
    if (frames != fields.frameCount) {
        return KeptFileError::BadKeys;
    }
    if (at != end) {
        return KeptFileError::TrailingBytes;
    }

    *replay = fields;
    replay->previousKeys = data[11];
    for (uint32_t i = 0; i < ReplayRandomWords; ++i) {
        replay->randomWords[i] = Get32(data + 24 + 4 * i);
    }
    std::memcpy(replay->gameVersion, version, versionLength);
    replay->gameVersion[versionLength] = '\0';
    at = runsAt;
    frames = 0;
    for (uint32_t run = 0; run < runs; ++run) {
        uint8_t keys = 0;
        uint32_t length = 0;
        // The first pass proved every run reads, so the result is not checked; frames stays within
        // frameCount, which is at most ReplayMaxFrames.
        ReadRun(data, end, &at, &keys, &length);
        std::memset(replay->keys + frames, keys, length);
        frames += length;
    }
    return KeptFileError::None;
}

KeptFileError DecodeBestScore(const uint8_t* data, size_t size, uint32_t* score)
{
    if (data == nullptr || score == nullptr) {
        return KeptFileError::TooShort;
    }
    const KeptFileError frame =
        CheckFrame(data, size, BestScoreBytes, BestScoreBytes, BestScoreMagic, BestScoreFormatVersion);
    if (frame != KeptFileError::None) {
        return frame;
    }
    // Layout: magic, format version at 8, the zero field at 10, the score at 12, the checksum at
    // 16.
    const uint32_t value = Get32(data + 12);
    if (Get16(data + 10) != 0 || value > ReplayMaxScore) {
        return KeptFileError::BadField;
    }
    *score = value;
    return KeptFileError::None;
}
