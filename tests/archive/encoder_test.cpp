// Block encoder: every output must decode back to its input through both
// decoders, and the token choices must keep blocks small.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "tools/archive_writer.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int alphabet = 256)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(random() % alphabet);
    return v;
}

std::vector<uint8_t> Text(size_t n)
{
    static const char* words[] = {"the ", "rock ", "falls ", "ship ", "graze ", "score ", "and ", "of ",
                                  "timer ", "frame ", "\n", "Torvalen ", "a ", "in ", "escape "};
    std::mt19937 random(7);
    std::string s;
    while (s.size() < n) s += words[random() % 15];
    s.resize(n);
    return Bytes(s);
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The distances of a block's back-references, found by walking its tokens.
std::vector<uint32_t> ReferenceDistances(const std::vector<uint8_t>& block)
{
    uint8_t escape = block[8];
    std::vector<uint32_t> distances;
    for (size_t at = EncoderBlockHeaderSize; at < block.size();) {
        if (block[at] != escape) {
            at++;
        } else if (block[at + 1] == escape) {
            at += 2;
        } else {
            uint32_t t = block[at + 1] - (block[at + 1] > escape);
            size_t distanceAt = at + 2 + ((t >> 2) & 1);
            uint32_t distance = 0;
            for (uint32_t i = 0; i <= (t & 3); i++) distance |= uint32_t(block[distanceAt + i]) << (8 * i);
            distances.push_back(distance + 1);
            at = distanceAt + (t & 3) + 1;
        }
    }
    return distances;
}

size_t CountReferences(const std::vector<uint8_t>& block)
{
    return ReferenceDistances(block).size();
}

void ExpectRoundTrip(const std::vector<uint8_t>& input, const EncoderSettings& settings = {})
{
    std::vector<uint8_t> block = ArchiveEncode(input.data(), input.size(), settings);
    ASSERT_GE(block.size(), EncoderBlockHeaderSize);
    EXPECT_EQ(U32(block, 0), input.size());
    EXPECT_EQ(U32(block, 4), block.size());
    EXPECT_LE(block.size(), ArchiveEncodeBound(input.size()));
    EXPECT_EQ(block[8], ChooseEscapeByte(input.data(), input.size()));

    std::vector<uint8_t> checked(input.size() + 1, 0xEE);  // one spare byte must stay untouched
    ASSERT_EQ(ArchiveDecodeChecked(block.data(), block.size(), checked.data(), input.size()), 0);
    EXPECT_EQ(checked.back(), 0xEE);
    checked.pop_back();
    EXPECT_TRUE(checked == input);

    std::vector<uint8_t> fast(input.size());
    EXPECT_EQ(ArchiveDecode(block.data(), fast.data()), input.size());
    EXPECT_TRUE(fast == input);
}

struct RoundTripCase {
    const char* name;
    std::vector<uint8_t> input;
};

TEST(ArchiveEncode, RoundTripsEveryKindOfInput)
{
    std::vector<uint8_t> allBytes(256 * 40);
    for (size_t i = 0; i < allBytes.size(); i++) allBytes[i] = uint8_t(i * 7 + i / 256);
    std::vector<uint8_t> escapeHeavy = RandomBytes(20000, 3, 2);  // only two byte values: the escape is one of them
    std::vector<uint8_t> longRun(100000, 'A');
    std::vector<uint8_t> farRepeat = RandomBytes(70000, 5);
    farRepeat.insert(farRepeat.end(), farRepeat.begin(), farRepeat.begin() + 30000);  // distance 70000: 3 bytes
    std::vector<uint8_t> midRepeat = RandomBytes(3000, 9);
    midRepeat.insert(midRepeat.end(), midRepeat.begin(), midRepeat.end());  // distance 3000: 2 bytes
    std::vector<uint8_t> period3 = Bytes(std::string(5000, 'x'));
    for (size_t i = 0; i < period3.size(); i++) period3[i] = "ABC"[i % 3];

    const RoundTripCase cases[] = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"three bytes", Bytes("abc")},
        {"all one byte", longRun},
        {"all one zero byte", std::vector<uint8_t>(9000, 0)},
        {"random", RandomBytes(50000, 1)},
        {"text", Text(200000)},
        {"every byte value", allBytes},
        {"two values only", escapeHeavy},
        {"repeat at a far distance", farRepeat},
        {"repeat at a middle distance", midRepeat},
        {"period three", period3},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRoundTrip(c.input);
    }
}

TEST(ArchiveEncode, SettingsChangeSizeNotContents)
{
    std::vector<uint8_t> text = Text(300000);
    EncoderSettings tiny;
    tiny.windowBytes = 256;
    tiny.chainDepth = 1;
    tiny.niceLength = 4;
    EncoderSettings wide;
    wide.windowBytes = 1u << 24;
    wide.chainDepth = 256;
    wide.niceLength = EncoderMaxMatch;
    ExpectRoundTrip(text, tiny);
    ExpectRoundTrip(text, wide);
    EXPECT_LT(ArchiveEncode(text.data(), text.size(), wide).size(),
              ArchiveEncode(text.data(), text.size(), tiny).size());

    // A higher token penalty keeps fewer, longer back-references.
    size_t previousReferences = SIZE_MAX;
    for (int penalty : {0, 2, 6}) {
        EncoderSettings settings;
        settings.tokenPenalty = penalty;
        ExpectRoundTrip(text, settings);
        size_t references = CountReferences(ArchiveEncode(text.data(), text.size(), settings));
        EXPECT_LT(references, previousReferences) << "penalty " << penalty;
        previousReferences = references;
    }
}

// A piece of random bytes, filler, and the piece again: whether the repeat
// becomes a back-reference depends on what it saves against the penalties
// for sources far back or very near. The filler (text, or a run of 'a')
// keeps matching, so the encoder never starts skipping positions.
TEST(ArchiveEncode, FarAndNearReferencesMustSaveMore)
{
    struct Case {
        const char* what;
        size_t pieceBytes;
        size_t fillerBytes;  // between the two copies; text from 1000 on
        int farPenalty;
        int nearPenalty;
        bool referenced;
    };
    const Case cases[] = {
        // 12 bytes at a three-byte distance save 12 - 5 - tokenPenalty 2 = 5.
        {"far, default penalty", 12, 300000, EncoderSettings {}.farPenalty, 0, false},
        {"far, no penalty", 12, 300000, 0, 0, true},
        {"just within farDistance", 12, 200000, EncoderSettings {}.farPenalty, 0, true},
        // 6 bytes at a one-byte distance save 6 - 3 - 2 = 1.
        {"near, default penalty", 6, 0, 0, EncoderSettings {}.nearPenalty, false},
        {"near, no penalty", 6, 0, 0, 0, true},
        {"at nearDistance", 6, EncoderSettings {}.nearDistance - 6, 0, EncoderSettings {}.nearPenalty, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> piece = RandomBytes(c.pieceBytes, 11, 128);
        for (auto& b : piece) b |= 0x80;  // never found in the text
        std::vector<uint8_t> input = piece;
        std::vector<uint8_t> filler = c.fillerBytes >= 1000 ? Text(c.fillerBytes) : std::vector<uint8_t>(c.fillerBytes, 'a');
        input.insert(input.end(), filler.begin(), filler.end());
        input.insert(input.end(), piece.begin(), piece.end());
        EncoderSettings settings;
        settings.farPenalty = c.farPenalty;
        settings.nearPenalty = c.nearPenalty;
        std::vector<uint32_t> distances = ReferenceDistances(ArchiveEncode(input.data(), input.size(), settings));
        uint32_t repeat = uint32_t(c.pieceBytes + c.fillerBytes);
        EXPECT_EQ(std::count(distances.begin(), distances.end(), repeat) > 0, c.referenced) << c.what;
        ExpectRoundTrip(input, settings);
    }
}

TEST(ArchiveEncode, ChoosesTheLeastFrequentByteAsEscape)
{
    std::vector<uint8_t> input;
    for (int b = 0; b < 256; b++) input.insert(input.end(), b == 0x37 ? 1 : 3, uint8_t(b));
    EXPECT_EQ(ChooseEscapeByte(input.data(), input.size()), 0x37);
    EXPECT_EQ(ChooseEscapeByte(input.data(), 0), 0);  // a tie goes to the lowest value
    ExpectRoundTrip(input);
}

TEST(ArchiveEncode, UsesTheLongestTokens)
{
    // 'A' then 8195 more: one back-reference of the greatest length, at distance 1.
    std::vector<uint8_t> run(1 + EncoderMaxMatch, 'A');
    std::vector<uint8_t> block = ArchiveEncode(run.data(), run.size());
    uint8_t escape = block[8];
    ASSERT_NE(escape, 'A');
    uint32_t t = (31u << 3) | 4u;  // length code 8191: low bits 31, extra byte 255
    uint8_t code = uint8_t(t >= escape ? t + 1 : t);
    std::vector<uint8_t> tokens(block.begin() + EncoderBlockHeaderSize, block.end());
    EXPECT_EQ(tokens, (std::vector<uint8_t> {'A', escape, code, 255, 0}));
}

TEST(ArchiveEncode, EscapeInInputIsDoubled)
{
    // Every byte value once: the escape is 0, and its literal takes two bytes.
    std::vector<uint8_t> input(256);
    for (int b = 0; b < 256; b++) input[b] = uint8_t(b);
    std::vector<uint8_t> block = ArchiveEncode(input.data(), input.size());
    EXPECT_EQ(block[8], 0);
    EXPECT_EQ(block.size(), EncoderBlockHeaderSize + 257);
    EXPECT_EQ(block[9], 0);
    EXPECT_EQ(block[10], 0);
}

TEST(ArchiveEncode, CompressesRepetitiveData)
{
    std::vector<uint8_t> text = Text(100000);
    EXPECT_LT(ArchiveEncode(text.data(), text.size()).size(), text.size() / 3);
    std::vector<uint8_t> zeros(1 << 20, 0);
    EXPECT_LT(ArchiveEncode(zeros.data(), zeros.size()).size(), zeros.size() / 1000);
}

}  // namespace

namespace {

TEST(ArchiveEncode, ReportsProgressWithoutChangingTheBlock)
{
    std::vector<uint8_t> text = Text(3 << 20);
    std::vector<uint64_t> reports;
    EncoderSettings settings;
    settings.progress = [](uint64_t encoded, void* context) {
        static_cast<std::vector<uint64_t>*>(context)->push_back(encoded);
    };
    settings.progressContext = &reports;
    std::vector<uint8_t> reported = ArchiveEncode(text.data(), text.size(), settings);
    EXPECT_TRUE(reported == ArchiveEncode(text.data(), text.size()));
    ASSERT_GE(reports.size(), 2u);  // about once per MiB
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_LT(reports.back(), text.size());
}

}  // namespace
