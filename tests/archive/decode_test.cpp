// The compressed-block decoder: token examples, long lengths and distances,
// malformed blocks, and agreement with a plain byte-by-byte decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "archive/archive.h"
#include "archive/decode_builds.h"
#include "archive_builder.h"
#include "tools/archive_writer.h"

namespace {

using archive_decode::DecoderBuild;
using archive_test::Bytes;
using archive_test::PutU32;

std::vector<DecoderBuild> UsableBuilds()
{
    const DecoderBuild* builds;
    int count = archive_decode::UsableDecoderBuilds(&builds);
    return std::vector<DecoderBuild>(builds, builds + count);
}

// One build's token loop on a whole block, into exactly room bytes.
int64_t DecodeWith(const DecoderBuild& build, const Bytes& block, Bytes* out, size_t room)
{
    out->assign(room, 0);
    return build.decode(block.data() + 9, block.data() + block.size(), block[8], out->data(), out->data() + room);
}

// A block from its decoded size, escape and tokens; blockSize is filled in.
Bytes Block(uint32_t decodedSize, uint8_t escape, const Bytes& tokens)
{
    Bytes block(9 + tokens.size(), 0);
    PutU32(block, 0, decodedSize);
    PutU32(block, 4, 9 + tokens.size());
    block[8] = escape;
    std::copy(tokens.begin(), tokens.end(), block.begin() + 9);
    return block;
}

Bytes Decode(const Bytes& block)
{
    Bytes out(ArchiveDecode(block.data(), nullptr));
    EXPECT_EQ(ArchiveDecodeChecked(block.data(), block.size(), out.data(), out.size()), 0);
    Bytes fast(out.size());
    EXPECT_EQ(ArchiveDecode(block.data(), fast.data()), out.size());
    EXPECT_EQ(fast, out);
    return out;
}

std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(ArchiveDecode, DecodesTheTokenExamples)
{
    struct Case {
        Bytes block;
        std::string expected;
    };
    const Case cases[] = {
        // escape 0xFF: ABC, then length 7 at distance 3
        {{0x0A, 0, 0, 0, 0x0F, 0, 0, 0, 0xFF, 'A', 'B', 'C', 0xFF, 0x18, 0x02}, "ABCABCABCA"},
        // escape 0x10: code 0x19 lies above the escape, so t is 0x18 again
        {{0x0A, 0, 0, 0, 0x0F, 0, 0, 0, 0x10, 'A', 'B', 'C', 0x10, 0x19, 0x02}, "ABCABCABCA"},
        // escape 'A': two escaped literals and B
        {{0x03, 0, 0, 0, 0x0E, 0, 0, 0, 'A', 'A', 'A', 'A', 'A', 'B'}, "AAB"},
        // extra length byte x = 1: length 40 at distance 1 after A
        {{0x29, 0, 0, 0, 0x0E, 0, 0, 0, 0xFF, 'A', 0xFF, 0x24, 0x01, 0x00}, std::string(41, 'A')},
        // distance 1, length 10 after A
        {Block(11, 0xFF, {'A', 0xFF, 0x30, 0x00}), std::string(11, 'A')},
        // escape followed by escape + 1 is a back-reference with t = escape (0x20: length 8, one byte)
        {Block(10, 0x20, {'x', 'y', 0x20, 0x21, 0x01}), "xyxyxyxyxy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(Decode(c.block)), c.expected) << c.expected;
    }
}

TEST(ArchiveDecode, TwoAndThreeDistanceBytesAndTheLongestLength)
{
    // 259 literals, then 4 bytes from distance 259 (two distance bytes 02 01).
    Bytes tokens;
    for (int i = 0; i < 259; i++) {
        tokens.push_back(static_cast<uint8_t>(i % 200));
    }
    Bytes expected = tokens;
    tokens.insert(tokens.end(), {0xFF, 0x01, 0x02, 0x01});
    expected.insert(expected.end(), expected.begin(), expected.begin() + 4);
    EXPECT_EQ(Decode(Block(expected.size(), 0xFF, tokens)), expected);

    // Extra byte 255 and five bits 31: t = 31 << 3 | 4, length 8195.
    Bytes longest = Decode(Block(1 + 8195, 0xFF, {'Q', 0xFF, 0xFC, 0xFF, 0x00}));
    EXPECT_EQ(longest, Bytes(8196, 'Q'));

    // Distance bytes FF FF FF reach back 16777216 bytes: B, then A up to that
    // point, then four bytes copied from the very start.
    const size_t reach = 16777216;
    Bytes far = {'B', 'A'};
    size_t produced = 2;
    while (produced + 8195 <= reach) {
        far.insert(far.end(), {0xFF, 0xFC, 0xFF, 0x00});
        produced += 8195;
    }
    while (produced < reach) {
        far.push_back('A');
        produced++;
    }
    far.insert(far.end(), {0xFF, 0x02, 0xFF, 0xFF, 0xFF});
    Bytes out = Decode(Block(reach + 4, 0xFF, far));
    ASSERT_EQ(out.size(), reach + 4);
    EXPECT_EQ(Text(Bytes(out.end() - 5, out.end())), "ABAAA");
}

TEST(ArchiveDecode, EmptyBlocksAndNoDestination)
{
    Bytes nine = Block(5, 0x00, {});
    EXPECT_EQ(ArchiveDecode(nine.data(), nullptr), 5u);
    Bytes out(5, 0xEE);
    EXPECT_EQ(ArchiveDecode(nine.data(), out.data()), 5u);
    EXPECT_EQ(out, Bytes(5, 0xEE));
    // Checked: a block that decodes to fewer bytes than it claims is refused.
    EXPECT_EQ(ArchiveDecodeChecked(nine.data(), nine.size(), out.data(), out.size()), -1);
    Bytes empty = Block(0, 0x00, {});
    EXPECT_EQ(ArchiveDecodeChecked(empty.data(), empty.size(), nullptr, 0), 0);

    Bytes block = Block(3, 0xFF, {'a', 'b', 'c'});
    EXPECT_EQ(ArchiveDecode(block.data(), nullptr), 3u);
}

// The bound lets the densest blocks through: the longest reference in four
// bytes, and the shorter tokens beside it.
TEST(ArchiveDecode, NoBlockDecodesToMoreThanItsBound)
{
    const Bytes longest = {0xFF, 0xFC, 0xFF, 0x00};  // 8195 bytes from distance 1
    const Bytes longestShort = {0xFF, 0xF8, 0x00};   // 35 bytes, no extra byte
    struct Case {
        const char* what;
        std::vector<Bytes> tokens;
        size_t decoded;
    } cases[] = {
        {"no tokens", {}, 0},
        {"one literal", {{'Q'}}, 1},
        {"one longest reference", {{'Q'}, longest}, 1 + 8195},
        {"four longest references", {{'Q'}, longest, longest, longest, longest}, 1 + 4 * 8195},
        {"a short reference after the longest", {{'Q'}, longest, longestShort}, 1 + 8195 + 35},
        {"short references only", {{'Q'}, longestShort, longestShort}, 1 + 2 * 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes tokens;
        for (const Bytes& token : c.tokens) {
            tokens.insert(tokens.end(), token.begin(), token.end());
        }
        Bytes block = Block(static_cast<uint32_t>(c.decoded), 0xFF, tokens);
        EXPECT_EQ(Decode(block), Bytes(c.decoded, 'Q'));
        EXPECT_LE(c.decoded, ArchiveDecodeBound(block.size()));
    }
    for (size_t bytes = 0; bytes <= 9; bytes++) {
        EXPECT_EQ(ArchiveDecodeBound(bytes), 0u) << bytes;
    }
}

// Every malformed block gives -1 and never touches memory outside the block
// or the destination (the sanitizer build checks the reads).
TEST(ArchiveDecode, RefusesMalformedBlocks)
{
    struct Case {
        const char* what;
        Bytes block;
        size_t destinationBytes;
    };
    Bytes longBlockSize = Block(3, 0xFF, {'a', 'b', 'c'});
    PutU32(longBlockSize, 4, 13);
    Bytes shortBlockSize = Block(0, 0xFF, {});
    PutU32(shortBlockSize, 4, 8);
    const Case cases[] = {
        {"escape as the last byte", Block(2, 0xFF, {'a', 0xFF}), 2},
        {"distance byte missing", Block(8, 0xFF, {'a', 0xFF, 0x00}), 8},
        {"second distance byte missing", Block(8, 0xFF, {'a', 0xFF, 0x01, 0x00}), 8},
        {"extra length byte missing", Block(8, 0xFF, {'a', 0xFF, 0x04}), 8},
        {"t & 3 == 3", Block(8, 0xFF, {'a', 0xFF, 0x03, 0, 0, 0, 0}), 8},
        {"reaches before the start", Block(6, 0xFF, {'a', 0xFF, 0x00, 0x01}), 6},
        {"reference at the very start", Block(4, 0xFF, {0xFF, 0x00, 0x00}), 4},
        {"literal past decodedSize", Block(2, 0xFF, {'a', 'b', 'c'}), 2},
        {"escaped literal past decodedSize", Block(1, 0xFF, {'a', 0xFF, 0xFF}), 1},
        {"reference past decodedSize", Block(4, 0xFF, {'a', 0xFF, 0x00, 0x00}), 4},
        {"fewer bytes than decodedSize", Block(9, 0xFF, {'a', 0xFF, 0x00, 0x00}), 9},
        {"blockSize beyond the bytes given", longBlockSize, 3},
        {"blockSize below the header", shortBlockSize, 0},
        {"destination smaller than decodedSize", Block(3, 0xFF, {'a', 'b', 'c'}), 2},
        {"block shorter than its header", Bytes {3, 0, 0, 0, 9, 0, 0}, 3},
    };
    for (const Case& c : cases) {
        Bytes destination(c.destinationBytes + 1, 0xEE);
        EXPECT_EQ(ArchiveDecodeChecked(c.block.data(), c.block.size(), destination.data(), c.destinationBytes), -1)
            << c.what;
        EXPECT_EQ(destination.back(), 0xEE) << c.what;
    }

    // The unchecked decoder stops at the same faults without writing past
    // decodedSize (the sanitizer build would flag it).
    for (const Case& c : cases) {
        if (c.block.size() < 9 || archive_test::GetU32(c.block, 4) > c.block.size()) {
            continue;
        }
        Bytes destination(archive_test::GetU32(c.block, 0));
        ArchiveDecode(c.block.data(), destination.data());
    }
}

// ArchiveDecode runs the widest build the CPU runs. Where the test is run
// on a known CPU (CI runs it under emulators of older ones), the
// TORVALEN_EXPECTED_DECODER environment variable names the build that CPU
// must get.
TEST(ArchiveDecode, UsesTheWidestBuildTheCpuRuns)
{
    std::vector<DecoderBuild> builds = UsableBuilds();
    ASSERT_FALSE(builds.empty());
    EXPECT_STREQ(builds.back().name, "portable");
    const DecoderBuild& chosen = archive_decode::ChosenDecoderBuild();
    EXPECT_STREQ(chosen.name, builds[0].name);
    EXPECT_EQ(chosen.decode, builds[0].decode);
    if (const char* expected = std::getenv("TORVALEN_EXPECTED_DECODER")) {
        EXPECT_STREQ(chosen.name, expected);
    }
}

// Reference decoder: one byte at a time, no fast paths.
Bytes DecodeByteByByte(const Bytes& block)
{
    uint8_t escape = block[8];
    Bytes out;
    size_t at = 9;
    while (at < block.size()) {
        uint8_t byte = block[at++];
        if (byte != escape) {
            out.push_back(byte);
            continue;
        }
        uint8_t code = block[at++];
        if (code == escape) {
            out.push_back(escape);
            continue;
        }
        uint32_t t = code > escape ? code - 1 : code;
        size_t length = (t >> 3) + 4;
        if (t & 4) {
            length += block[at++] * 32;
        }
        size_t distance = 0;
        for (uint32_t i = 0; i <= (t & 3); i++) {
            distance |= static_cast<size_t>(block[at++]) << (8 * i);
        }
        distance += 1;
        for (size_t i = 0; i < length; i++) {
            out.push_back(out[out.size() - distance]);
        }
    }
    return out;
}

// Random valid blocks with literal runs of every length (whole windows of
// them too), escaped escapes alone, in pairs and in runs, and
// back-references of every shape: every build of the token loop must agree
// with a plain decoder, and refuse when the output is one byte short.
TEST(ArchiveDecode, EveryBuildAgreesWithAByteByByteDecoderOnRandomBlocks)
{
    std::vector<DecoderBuild> builds = UsableBuilds();
    ASSERT_FALSE(builds.empty());
    std::mt19937 random(12345);
    for (int round = 0; round < 400; round++) {
        uint8_t escape = random() & 0xFF;
        int escapeOdds = 2 + random() % 300;
        Bytes tokens;
        size_t produced = 0;
        int tokenCount = 1 + random() % 200;
        for (int i = 0; i < tokenCount; i++) {
            int kind = random() % 4;
            if (kind == 0 || produced == 0) {
                int run = random() % 3 == 0 ? random() % 200 : random() % 40;
                for (int j = 0; j < run; j++) {
                    uint8_t byte = random() % escapeOdds == 0 ? escape
                                   : random() % 4 == 0        ? 'a' + random() % 3
                                                              : random() & 0xFF;
                    if (byte == escape) {
                        tokens.push_back(escape);
                    }
                    tokens.push_back(byte);
                    produced++;
                }
            } else {
                size_t maxDistance = std::min<size_t>(produced, random() % 2 ? 16 : 70000);
                size_t distance = 1 + random() % maxDistance;
                uint32_t distanceBytes = distance - 1 < 256 ? 1 : distance - 1 < 65536 ? 2
                                                                                       : 3;
                size_t lengthCode = random() % 3 == 0 ? random() % 8192 : random() % 32;
                uint32_t t = ((lengthCode & 31) << 3) | (lengthCode >= 32 ? 4 : 0) | (distanceBytes - 1);
                tokens.push_back(escape);
                tokens.push_back(static_cast<uint8_t>(t >= escape ? t + 1 : t));
                if (lengthCode >= 32) {
                    tokens.push_back(static_cast<uint8_t>(lengthCode >> 5));
                }
                for (uint32_t j = 0; j < distanceBytes; j++) {
                    tokens.push_back(static_cast<uint8_t>((distance - 1) >> (8 * j)));
                }
                produced += lengthCode + 4;
            }
        }
        Bytes block = Block(0, escape, tokens);
        Bytes expected = DecodeByteByByte(block);
        PutU32(block, 0, expected.size());
        ASSERT_EQ(Decode(block), expected) << "round " << round;
        for (const DecoderBuild& build : builds) {
            Bytes out;
            ASSERT_EQ(DecodeWith(build, block, &out, expected.size()), static_cast<int64_t>(expected.size()))
                << build.name << ", round " << round;
            ASSERT_EQ(out, expected) << build.name << ", round " << round;
            if (!expected.empty()) {
                EXPECT_EQ(DecodeWith(build, block, &out, expected.size() - 1), -1) << build.name << ", round " << round;
            }
        }
    }
}

// Long runs of literals go by whole windows, where escaped pairs are
// squeezed out of the window, and runs of more than two escapes leave it to
// the token walk: a pair at every offset of the first windows, alone and
// with two more pairs after it, a few bytes apart (two apart: a run of six
// escapes) or spread over two windows, in every build.
TEST(ArchiveDecode, EscapedPairsAtEveryOffsetOfALiteralWindow)
{
    const uint8_t escape = 0xE5;
    for (size_t first = 0; first < 140; first++) {
        for (size_t gap : {size_t {0}, size_t {2}, size_t {3}, size_t {5}, size_t {40}}) {
            Bytes expected, tokens;
            for (size_t i = 0; i < 1200; i++) {
                bool pair = i == first || (gap > 0 && (i == first + gap || i == first + 2 * gap));
                uint8_t byte = pair ? escape : static_cast<uint8_t>(i * 13 % 200);
                expected.push_back(byte);
                tokens.push_back(byte);
                if (pair) {
                    tokens.push_back(escape);
                }
            }
            Bytes block = Block(expected.size(), escape, tokens);
            for (const DecoderBuild& build : UsableBuilds()) {
                Bytes out;
                ASSERT_EQ(DecodeWith(build, block, &out, expected.size()), static_cast<int64_t>(expected.size()))
                    << build.name << ", pair at " << first << ", gap " << gap;
                ASSERT_EQ(out, expected) << build.name << ", pair at " << first << ", gap " << gap;
            }
        }
    }
}

// Damaged copies of valid blocks: the checked decoder either succeeds or
// refuses, and neither decoder strays outside the block or the destination
// (the sanitizer build checks every access). Every build of the token loop
// gives the same answer on each damaged block, and the same bytes where it
// succeeds.
TEST(ArchiveDecode, SurvivesRandomDamage)
{
    std::vector<DecoderBuild> builds = UsableBuilds();
    Bytes text;
    std::mt19937 words(7);
    while (text.size() < 3000) {
        static const char* const pieces[] = {"window ", "escape ", "\xF0\xF0", "token ", "literal ", "\n"};
        const char* piece = pieces[words() % 6];
        text.insert(text.end(), piece, piece + strlen(piece));
        text.push_back(static_cast<uint8_t>(words()));
    }
    const Bytes valid[] = {
        ArchiveEncode(text.data(), text.size()),
        {0x0A, 0, 0, 0, 0x0F, 0, 0, 0, 0xFF, 'A', 'B', 'C', 0xFF, 0x18, 0x02},
        {0x29, 0, 0, 0, 0x0E, 0, 0, 0, 0xFF, 'A', 0xFF, 0x24, 0x01, 0x00},
        Block(40, 0x10, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0x10, 0x10, 0x10, 0x81, 0x09, 0x10, 0x31, 0x00}),
    };
    for (const Bytes& block : valid) {
        Decode(block);
    }
    std::mt19937 random(99);
    for (int round = 0; round < 20000; round++) {
        Bytes block = valid[round % std::size(valid)];
        int flips = 1 + random() % 3;
        for (int i = 0; i < flips; i++) {
            size_t at = 8 + random() % (block.size() - 8);
            block[at] = static_cast<uint8_t>(random());
        }
        if (random() % 4 == 0) {
            block.resize(9 + random() % (block.size() - 9));  // cut short, blockSize unchanged
        }
        uint32_t decodedSize = archive_test::GetU32(block, 0);
        Bytes destination(decodedSize);
        ArchiveDecodeChecked(block.data(), block.size(), destination.data(), destination.size());
        if (archive_test::GetU32(block, 4) <= block.size()) {
            ArchiveDecode(block.data(), destination.data());
        }
        Bytes first, other;
        int64_t firstResult = DecodeWith(builds[0], block, &first, decodedSize);
        for (size_t b = 1; b < builds.size(); b++) {
            ASSERT_EQ(DecodeWith(builds[b], block, &other, decodedSize), firstResult) << builds[b].name;
            if (firstResult >= 0) {
                ASSERT_EQ(Bytes(other.begin(), other.begin() + firstResult), Bytes(first.begin(), first.begin() + firstResult));
            }
        }
    }
}

}  // namespace
