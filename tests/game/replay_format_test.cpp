// Replays and the best score as bytes: what is written, read back, and a
// table of files that are not whole, not ours, or lie about themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "game/replay_format.h"

namespace {

// Offsets of the fields in a replay (docs/replay.md).
constexpr size_t EndingAt = 10;
// The other offsets count from the start of the file; each multi-byte field is little-endian, as
// Put32 writes it.
constexpr size_t ScrollAt = 12;
constexpr size_t IndexAt = 14;
constexpr size_t ScoreAt = 16;
constexpr size_t FramesAt = 20;
constexpr size_t VersionLengthAt = 2520;

using Bytes = std::vector<uint8_t>;

// A short run: Enter, NewRun, then a few Playing passes; keys in four runs,
// one of them long enough for a two-byte length.
Replay SmallReplay()
{
    // Static storage keeps this large record off the stack. The memset zeroes every key and byte
    // past frameCount, so each call returns the same record.
    static Replay replay;
    std::memset(&replay, 0, sizeof replay);
    std::strcpy(replay.gameVersion, "1.2.3");
    replay.ending = RunEnding::LivesGone;
    replay.score = 51850;
    replay.previousKeys = 0x40;
    replay.scrollOffset = 896;
    replay.randomIndex = 35;
    for (uint32_t i = 0; i < ReplayRandomWords; ++i) {
        // The multiplier is odd, so the words (i + 1) × multiplier mod 2^32 are all distinct and
        // nonzero.
        replay.randomWords[i] = 0x9E3779B9u * (i + 1);
    }
    const uint8_t keys[] = {0x20, 0x00, 0x00, 0x05};
    replay.frameCount = 200;
    for (uint32_t i = 0; i < replay.frameCount; ++i) {
        // Frames 0 to 2 get 0x20, 0x00 and 0x00, and frames 3 to 199 get 0x05: 197 frames of the
        // last key set.
        replay.keys[i] = i < 3 ? keys[i] : keys[3];
    }
    return replay;
}

// Low byte first: 0x12345678 is stored as 78 56 34 12.
void Put32(Bytes* bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        (*bytes)[at + i] = uint8_t(value >> (8 * i));
    }
}

// The checksum made good again, so that a change reaches the check behind it.
void Reseal(Bytes* bytes)
{
    // The checksum covers every byte except the last four, where it is stored. A changed byte
    // without a reseal is caught as Damaged before any field check sees it.
    Put32(bytes, bytes->size() - 4, KeptFileChecksum(bytes->data(), bytes->size() - 4));
}

// Where the run count stands in SmallReplay's bytes.
size_t RunsAt(const Bytes& bytes)
{
    // Just past the one-byte version length and its letters: 2520 + 1 + 5 = 2526 for "1.2.3".
    return VersionLengthAt + 1 + bytes[VersionLengthAt];
}

// The runs replaced by these bytes (count first), sealed.
Bytes WithRuns(const Bytes& good, uint32_t count, const Bytes& runs)
{
    // The prefix, a new little-endian count, the given runs and four zero bytes. Reseal then
    // overwrites those four bytes with the checksum.
    Bytes bytes(good.begin(), good.begin() + long(RunsAt(good)));
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(uint8_t(count >> (8 * i)));
    }
    bytes.insert(bytes.end(), runs.begin(), runs.end());
    bytes.resize(bytes.size() + 4);
    Reseal(&bytes);
    return bytes;
}

bool SameReplay(const Replay& a, const Replay& b)
{
    // Only the first frameCount keys are compared, and gameVersion only up to its terminator, so
    // bytes past either may differ.
    return std::strcmp(a.gameVersion, b.gameVersion) == 0 && a.ending == b.ending && a.score == b.score &&
           a.previousKeys == b.previousKeys && a.scrollOffset == b.scrollOffset &&
           a.randomIndex == b.randomIndex &&
           std::memcmp(a.randomWords, b.randomWords, sizeof a.randomWords) == 0 &&
           a.frameCount == b.frameCount && std::memcmp(a.keys, b.keys, a.frameCount) == 0;
}

TEST(ReplayFormat, WrittenAndReadBack)
{
    const Replay replay = SmallReplay();
    const Bytes bytes = EncodeReplay(replay);
    // Header, "1.2.3", four runs: 0x20, 0x00 x 2, 0x05 x 197 (two bytes).
    ASSERT_EQ(bytes.size(), 2521u + 5 + 4 + (2 + 2 + 3) + 4);
    EXPECT_EQ(bytes[EndingAt], 5);
    // The low byte of the run count: one run for each change of keys (0x20, 0x00, 0x05).
    EXPECT_EQ(bytes[RunsAt(bytes)], 3);
    const Bytes runs(bytes.begin() + long(RunsAt(bytes)) + 4, bytes.end() - 4);
    // Each run is a key byte, then its length in seven-bit groups, low group first, with the top
    // bit meaning another group follows. So 0xC5 0x01 gives 0x45 + 1 × 128 = 197.
    EXPECT_EQ(runs, (Bytes {0x20, 1, 0x00, 2, 0x05, 0xC5, 0x01}));

    static Replay read;
    ASSERT_EQ(DecodeReplay(bytes.data(), bytes.size(), &read), KeptFileError::None);
    EXPECT_TRUE(SameReplay(read, replay));
    // The encoding is canonical: re-encoding the decoded record gives the same bytes.
    EXPECT_EQ(EncodeReplay(read), bytes);
}

TEST(ReplayFormat, LongestRunFitsItsBound)
{
    // Every pass of the longest run with keys other than the pass before.
    static Replay replay = SmallReplay();
    std::memset(replay.gameVersion, 'v', ReplayGameVersionMax);
    replay.frameCount = ReplayMaxFrames;
    for (uint32_t i = 0; i < replay.frameCount; ++i) {
        // Keys alternate 0, 1, 0, ..., so every frame starts a run of its own. Together with the
        // longest version, this pushes the encoding toward ReplayMaxBytes.
        replay.keys[i] = uint8_t(i & 1);
    }
    const Bytes bytes = EncodeReplay(replay);
    EXPECT_LE(bytes.size(), ReplayMaxBytes);
    static Replay read;
    ASSERT_EQ(DecodeReplay(bytes.data(), bytes.size(), &read), KeptFileError::None);
    EXPECT_TRUE(SameReplay(read, replay));
}

TEST(ReplayFormat, RecordsOutOfRangeAreNotWritten)
{
    // Each fault moves one field of a valid record just out of range, and the empty encoding is
    // how it is refused. An empty version and one with a control byte are refused too.
    const std::function<void(Replay*)> faults[] = {
        [](Replay* r) { r->ending = RunEnding(3); },
        [](Replay* r) { r->score = ReplayMaxScore + 1u; },
        [](Replay* r) { r->scrollOffset = ReplayMaxScrollOffset + 1; },
        [](Replay* r) { r->randomIndex = ReplayRandomWords + 1; },
        [](Replay* r) { r->frameCount = ReplayMinFrames - 1; },
        [](Replay* r) { r->frameCount = ReplayMaxFrames + 1; },
        [](Replay* r) { r->gameVersion[0] = '\0'; },
        [](Replay* r) { r->gameVersion[1] = '\n'; },
    };
    for (size_t i = 0; i < std::size(faults); ++i) {
        static Replay replay;
        // Reassigned on each pass, so each fault starts from a fresh valid record.
        replay = SmallReplay();
        faults[i](&replay);
        EXPECT_TRUE(EncodeReplay(replay).empty()) << "fault " << i;
    }
}

TEST(ReplayFormat, HostileFilesAreRefusedWhole)
{
    const Bytes good = EncodeReplay(SmallReplay());
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        KeptFileError expected;
    };
    // The reseal flag decides which check sees the change. Without it the checksum fails first;
    // with it the field checks are reached.
    auto changed = [&good](size_t at, std::initializer_list<uint8_t> values, bool reseal) {
        Bytes bytes = good;
        std::copy(values.begin(), values.end(), bytes.begin() + long(at));
        if (reseal) {
            Reseal(&bytes);
        }
        return bytes;
    };
    // The magic and format checks come before the checksum: the PNG and newer-format cases are
    // unsealed, yet they report NotOurs and NewerFormat. The resealed byte pairs are the names'
    // values, little-endian, e.g. 0x81, 0x03 is 0x0381 = 897. "More runs than frames" is refused
    // on its count alone (201 > 200). "A run cut by the checksum" leaves 0xC5 asking for a group
    // that is not there.
    const Case cases[] = {
        {"empty", [] { return Bytes(); }, KeptFileError::TooShort},
        {"magic alone", [&] { return Bytes(good.begin(), good.begin() + 8); }, KeptFileError::TooShort},
        {"cut in the header", [&] { return Bytes(good.begin(), good.begin() + 2000); }, KeptFileError::TooShort},
        {"cut in the runs", [&] { return Bytes(good.begin(), good.end() - 6); }, KeptFileError::Damaged},
        {"longer than any replay", [&] {
             Bytes bytes = good;
             bytes.resize(ReplayMaxBytes + 1);
             return bytes;
         },
         KeptFileError::TooLong},
        {"a PNG file", [&] { return changed(0, {0x89, 'P', 'N', 'G'}, false); }, KeptFileError::NotOurs},
        {"a best-score file", [] { return EncodeBestScore(5); }, KeptFileError::NotOurs},
        {"a newer format", [&] { return changed(8, {2, 0}, false); }, KeptFileError::NewerFormat},
        {"format 0", [&] { return changed(8, {0, 0}, true); }, KeptFileError::BadField},
        {"one bit flipped", [&] {
             Bytes bytes = good;
             bytes[ScoreAt] ^= 0x10;
             return bytes;
         },
         KeptFileError::Damaged},
        {"checksum flipped", [&] {
             Bytes bytes = good;
             bytes.back() ^= 0x80;
             return bytes;
         },
         KeptFileError::Damaged},
        {"ending 3", [&] { return changed(EndingAt, {3}, true); }, KeptFileError::BadField},
        {"scroll offset 897", [&] { return changed(ScrollAt, {0x81, 0x03}, true); }, KeptFileError::BadField},
        {"generator index 625", [&] { return changed(IndexAt, {0x71, 0x02}, true); }, KeptFileError::BadField},
        {"score above 2^31 - 1", [&] { return changed(ScoreAt, {0, 0, 0, 0x80}, true); }, KeptFileError::BadField},
        {"2 frames", [&] { return changed(FramesAt, {2, 0, 0, 0}, true); }, KeptFileError::BadField},
        {"10804 frames", [&] { return changed(FramesAt, {0x34, 0x2A, 0, 0}, true); }, KeptFileError::BadField},
        {"game version of no letters", [&] { return changed(VersionLengthAt, {0}, true); }, KeptFileError::BadField},
        {"game version of 33 letters", [&] { return changed(VersionLengthAt, {33}, true); }, KeptFileError::BadField},
        {"game version with an escape byte", [&] { return changed(VersionLengthAt + 2, {0x1B}, true); }, KeptFileError::BadField},
        {"game version past the end", [&] { return changed(VersionLengthAt, {32}, true); }, KeptFileError::BadField},
        {"no runs", [&] { return WithRuns(good, 0, {}); }, KeptFileError::BadKeys},
        {"more runs than frames", [&] { return WithRuns(good, 201, {0x20, 1}); }, KeptFileError::BadKeys},
        {"runs short of the frames", [&] { return WithRuns(good, 2, {0x20, 1, 0x00, 2}); }, KeptFileError::BadKeys},
        {"runs past the frames", [&] { return WithRuns(good, 2, {0x20, 1, 0x00, 0xC8, 0x01}); }, KeptFileError::BadKeys},
        {"a run of length 0", [&] { return WithRuns(good, 3, {0x20, 0, 0x00, 3, 0x05, 0xC5, 0x01}); }, KeptFileError::BadKeys},
        {"a length not in its shortest form", [&] { return WithRuns(good, 3, {0x20, 0x81, 0x00, 0x00, 2, 0x05, 0xC5, 0x01}); }, KeptFileError::BadKeys},
        {"a length of four groups", [&] { return WithRuns(good, 1, {0x20, 0xC8, 0x81, 0x80, 0x00}); }, KeptFileError::BadKeys},
        {"two runs of the same keys", [&] { return WithRuns(good, 4, {0x20, 1, 0x00, 1, 0x00, 1, 0x05, 0xC5, 0x01}); }, KeptFileError::BadKeys},
        {"a run cut by the checksum", [&] { return WithRuns(good, 3, {0x20, 1, 0x00, 2, 0x05, 0xC5}); }, KeptFileError::BadKeys},
        {"bytes after the runs", [&] { return WithRuns(good, 3, {0x20, 1, 0x00, 2, 0x05, 0xC5, 0x01, 0x00}); }, KeptFileError::TrailingBytes},
    };
    for (const Case& c : cases) {
        const Bytes bytes = c.make();
        static Replay read;
        read = SmallReplay();
        // A marker value. After any refusal the score must still be 7, which shows DecodeReplay
        // wrote nothing into the record.
        read.score = 7;
        EXPECT_EQ(DecodeReplay(bytes.data(), bytes.size(), &read), c.expected) << c.name;
        EXPECT_EQ(read.score, 7u) << c.name << ": the record was written";
        // Every refusal must have a text of its own, different from the one for None.
        EXPECT_STRNE(KeptFileErrorText(c.expected), KeptFileErrorText(KeptFileError::None));
    }
}

TEST(BestScoreFormat, WrittenReadAndRefused)
{
    const Bytes good = EncodeBestScore(545550);
    ASSERT_EQ(good.size(), BestScoreBytes);
    uint32_t score = 0;
    ASSERT_EQ(DecodeBestScore(good.data(), good.size(), &score), KeptFileError::None);
    EXPECT_EQ(score, 545550u);
    // A score past ReplayMaxScore is refused with an empty encoding, as replays are.
    EXPECT_TRUE(EncodeBestScore(ReplayMaxScore + 1u).empty());

    struct Case {
        const char* name;
        Bytes bytes;
        KeptFileError expected;
    };
    auto changed = [&good](size_t at, uint8_t value, bool reseal) {
        Bytes bytes = good;
        bytes[at] = value;
        if (reseal) {
            Reseal(&bytes);
        }
        return bytes;
    };
    Bytes longer = good;
    longer.push_back(0);
    // Resealed or not follows the replay rule: magic, format and length are checked before the
    // checksum, and the checksum before the fields. The score sits at bytes 12 to 15,
    // little-endian, so 0x80 at byte 15 sets its top bit.
    const Case cases[] = {
        {"empty", {}, KeptFileError::TooShort},
        {"cut", Bytes(good.begin(), good.end() - 1), KeptFileError::TooShort},
        {"a byte longer", longer, KeptFileError::TooLong},
        {"a replay's magic", changed(3, 'R', false), KeptFileError::NotOurs},
        {"a newer format", changed(8, 2, false), KeptFileError::NewerFormat},
        {"the score damaged", changed(12, 0x11, false), KeptFileError::Damaged},
        {"the spare field set", changed(10, 1, true), KeptFileError::BadField},
        {"a score above 2^31 - 1", changed(15, 0x80, true), KeptFileError::BadField},
    };
    for (const Case& c : cases) {
        uint32_t read = 7;
        EXPECT_EQ(DecodeBestScore(c.bytes.data(), c.bytes.size(), &read), c.expected) << c.name;
        EXPECT_EQ(read, 7u) << c.name;
    }
}

TEST(KeptFileChecksum, IsZlibsCrc32)
{
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xCBF43926 is the well-known CRC-32 check value for "123456789". An empty input gives 0,
    // even with a null pointer.
    EXPECT_EQ(KeptFileChecksum(text, sizeof text), 0xCBF43926u);
    EXPECT_EQ(KeptFileChecksum(nullptr, 0), 0u);
}

}  // namespace
