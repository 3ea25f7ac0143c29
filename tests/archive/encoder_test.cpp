// Block encoder: every output must decode back to its input through both
// decoders, and the token choices must keep blocks small.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "tools/archive_writer.h"

namespace {

// Copies each character of the string into a byte vector, using the string's full length, so
// embedded zero bytes are kept.
std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Draws n bytes from a Mersenne Twister seeded with seed, so the same arguments always give the
// same bytes. Each value is the draw modulo alphabet, so it lies in 0 to alphabet − 1; with
// alphabet 2, only 0 and 1 appear.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int alphabet = 256)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = uint8_t(random() % alphabet);
    }
    return v;
}

// Builds text from a fixed word list using the fixed seed 7, so every call makes the same word
// sequence. Text(n) is therefore the first n bytes of Text(m) for any m above n, and whole words
// repeat often enough to give the encoder matches.
std::vector<uint8_t> Text(size_t n)
{
    static const char* words[] = {"the ", "rock ", "falls ", "ship ", "graze ", "score ", "and ", "of ",
                                  "timer ", "frame ", "\n", "Torvalen ", "a ", "in ", "escape "};
    std::mt19937 random(7);
    std::string s;
    while (s.size() < n) {
        // The modulus must equal the number of entries in words, or the index leaves the array.
        s += words[random() % 15];
    }
    s.resize(n);
    return Bytes(s);
}

// Reads four bytes at an offset in the host's byte order; memcpy avoids an unaligned load from the
// vector's storage.
uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The distances of a block's back-references, found by walking its tokens.
std::vector<uint32_t> ReferenceDistances(const std::vector<uint8_t>& block)
{
    // The header holds the input size at offset 0, the block size at 4 and the escape byte at 8,
    // as ExpectRoundTrip checks.
    uint8_t escape = block[8];
    std::vector<uint32_t> distances;
    // Walks the tokens that follow the header; each branch below advances at past exactly one
    // token.
    for (size_t at = EncoderBlockHeaderSize; at < block.size();) {
        // Any byte other than the escape is a one-byte literal.
        if (block[at] != escape) {
            at++;
        } else if (block[at + 1] == escape) {
            at += 2;
        } else {
            // Code bytes above the escape are one higher than the code they carry, so that the
            // escape value itself never serves as a code. With escape 0x10, code byte 0x11 gives t
            // = 0x10, and code byte 0x0F gives t = 0x0F.
            uint32_t t = block[at + 1] - (block[at + 1] > escape);
            // When bit 2 of t is set, one extra length byte sits between the code byte and the
            // distance bytes, so the distance starts one byte later.
            size_t distanceAt = at + 2 + ((t >> 2) & 1);
            uint32_t distance = 0;
            // The low two bits of t give the number of distance bytes minus one (1 to 4 bytes),
            // stored lowest byte first.
            for (uint32_t i = 0; i <= (t & 3); i++) {
                distance |= uint32_t(block[distanceAt + i]) << (8 * i);
            }
            // The stored distance is one less than the real distance. In the tokens escape, code,
            // 255, 0 from UsesTheLongestTokens, bit 2 is set, so the distance byte is the 0 after
            // 255, and the real distance is 1.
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

// Checks every property a block must have: the header fields, the size bound, and the escape
// choice. Both decoders must then give back exactly the input; the checked one is given the input
// size as its output limit, and the fast one relies on the size in the header.
void ExpectRoundTrip(const std::vector<uint8_t>& input, const EncoderSettings& settings = {})
{
    std::vector<uint8_t> block = ArchiveEncode(input.data(), input.size(), settings);
    ASSERT_GE(block.size(), EncoderBlockHeaderSize);
    EXPECT_EQ(U32(block, 0), input.size());
    EXPECT_EQ(U32(block, 4), block.size());
    EXPECT_LE(block.size(), ArchiveEncodeBound(input.size()));
    EXPECT_EQ(block[8], ChooseEscapeByte(input.data(), input.size()));

    std::vector<uint8_t> checked(input.size() + 1, 0xEE);  // one spare byte must stay untouched
    // The checked decoder is told only input.size() bytes of room, so any write into the spare
    // byte would show up as a changed 0xEE.
    ASSERT_EQ(ArchiveDecodeChecked(block.data(), block.size(), checked.data(), input.size()), 0);
    EXPECT_EQ(checked.back(), 0xEE);
    checked.pop_back();
    EXPECT_TRUE(checked == input);

    // The fast decoder takes no output size, so its buffer is sized from the input; it returns the
    // number of bytes it wrote.
    std::vector<uint8_t> fast(input.size());
    EXPECT_EQ(ArchiveDecode(block.data(), fast.data()), input.size());
    EXPECT_TRUE(fast == input);
}

// One named input for the round-trip table; the name goes into SCOPED_TRACE so a failure shows
// which input and level broke.
struct RoundTripCase {
    const char* name;
    std::vector<uint8_t> input;
};

TEST(ArchiveEncode, RoundTripsEveryKindOfInput)
{
    // Because 7 is odd, i * 7 runs through all 256 values within every stretch of 256 positions,
    // and i / 256 only rotates each stretch. Each byte value therefore appears exactly 40 times,
    // which makes the escape choice a full tie.
    std::vector<uint8_t> allBytes(256 * 40);
    for (size_t i = 0; i < allBytes.size(); i++) {
        allBytes[i] = uint8_t(i * 7 + i / 256);
    }
    std::vector<uint8_t> escapeHeavy = RandomBytes(20000, 3, 2);  // only two byte values: the escape is one of them
    std::vector<uint8_t> longRun(100000, 'A');
    std::vector<uint8_t> farRepeat = RandomBytes(70000, 5);
    farRepeat.insert(farRepeat.end(), farRepeat.begin(), farRepeat.begin() + 30000);  // distance 70000: 3 bytes
    std::vector<uint8_t> midRepeat = RandomBytes(3000, 9);
    midRepeat.insert(midRepeat.end(), midRepeat.begin(), midRepeat.end());  // distance 3000: 2 bytes
    // The repeating "ABC" gives matches at distance 3 that overlap their own output.
    std::vector<uint8_t> period3 = Bytes(std::string(5000, 'x'));
    for (size_t i = 0; i < period3.size(); i++) {
        period3[i] = "ABC"[i % 3];
    }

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
    // Every input is tried at every level from fastest to best, so each level's method and limits
    // are covered.
    for (int level = EncoderFastestLevel; level <= EncoderBestLevel; level++) {
        EncoderSettings settings;
        ASSERT_TRUE(EncoderSettingsForLevel(level, &settings));
        for (const RoundTripCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            ExpectRoundTrip(c.input, settings);
        }
    }
}

// The greedy method hashes eight bytes at a time and looks one byte ahead:
// inputs around those sizes, and matches at the edges of its limits.
TEST(ArchiveEncode, GreedyRoundTripsAtItsEdges)
{
    // The fastest level selects the greedy method, as LevelsRunFromFastToTheDefaultSettings
    // checks.
    EncoderSettings greedy;
    ASSERT_TRUE(EncoderSettingsForLevel(EncoderFastestLevel, &greedy));
    // Lengths 0 to 20 cover inputs shorter than, equal to and just past the eight-byte hash and
    // its one-byte look-ahead.
    for (size_t n = 0; n <= 20; n++) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> repeats(n);
        for (size_t i = 0; i < n; i++) {
            repeats[i] = "abcde"[i % 5];
        }
        ExpectRoundTrip(repeats, greedy);
        ExpectRoundTrip(std::vector<uint8_t>(n, 'z'), greedy);
    }
    // A repeat first found far inside, after skipped places: stretched back
    // to its start, it would pass the longest length.
    std::vector<uint8_t> twice = RandomBytes(3 * EncoderMaxMatch, 13);
    // The second half repeats the first at distance 3 * EncoderMaxMatch, over more bytes than one
    // back-reference may cover, so the encoder has to split it without passing the greatest
    // length.
    twice.insert(twice.end(), twice.begin(), twice.end());
    ExpectRoundTrip(twice, greedy);
    // Random bytes do not compress, so a block under 60% of the input shows that the second copy
    // became back-references.
    EXPECT_LT(ArchiveEncode(twice.data(), twice.size(), greedy).size(), twice.size() * 6 / 10);
}

TEST(ArchiveEncode, SettingsChangeSizeNotContents)
{
    std::vector<uint8_t> text = Text(300000);
    // The tiny settings allow a 256-byte window, one chain step and a nice length of 4; the wide
    // settings allow a window of 1 << 24 bytes, 256 steps and the greatest length. Both must
    // round-trip, but only the wide ones may find the long matches.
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
    // Each step up in penalty must give strictly fewer back-references on the same text; a penalty
    // of 0 sets the starting count.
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
    // Each case describes an input and settings, and says whether the second copy of the piece
    // must appear as a back-reference at distance pieceBytes + fillerBytes.
    struct Case {
        const char* what;
        size_t pieceBytes;
        size_t fillerBytes;  // between the two copies; text from 1000 on
        int farPenalty;
        int nearPenalty;
        bool referenced;
    };
    // The far cases put the copy past and within the default far distance; the near cases use a
    // filler of 0 bytes or one that places the copy exactly at nearDistance.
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
        // Values are drawn below 128 and then given the high bit, so every piece byte is 0x80 or
        // above. The ASCII text filler and the 'a' run can never match the piece.
        std::vector<uint8_t> piece = RandomBytes(c.pieceBytes, 11, 128);
        for (auto& b : piece) {
            b |= 0x80;  // never found in the text
        }
        std::vector<uint8_t> input = piece;
        // A filler of 1000 bytes or more is text, and a shorter one is a run of 'a', which can be
        // empty. Either way, the filler keeps producing matches.
        std::vector<uint8_t> filler = c.fillerBytes >= 1000 ? Text(c.fillerBytes) : std::vector<uint8_t>(c.fillerBytes, 'a');
        input.insert(input.end(), filler.begin(), filler.end());
        input.insert(input.end(), piece.begin(), piece.end());
        EncoderSettings settings;
        settings.farPenalty = c.farPenalty;
        settings.nearPenalty = c.nearPenalty;
        std::vector<uint32_t> distances = ReferenceDistances(ArchiveEncode(input.data(), input.size(), settings));
        // The second copy starts right after the piece and filler, so a back-reference to the
        // first copy has this distance: 12 + 300000 = 300012 in the first case.
        uint32_t repeat = uint32_t(c.pieceBytes + c.fillerBytes);
        // Only a back-reference with exactly the repeat distance counts; the filler's own
        // back-references have other distances.
        EXPECT_EQ(std::count(distances.begin(), distances.end(), repeat) > 0, c.referenced) << c.what;
        ExpectRoundTrip(input, settings);
    }
}

// Matches reach back exactly windowBytes, for both methods.
TEST(ArchiveEncode, ReferencesStayWithinTheWindow)
{
    // Forty high-bit bytes, which the run of 'a' can never match, so the only back-reference at
    // the test distance is to the first piece.
    std::vector<uint8_t> piece = RandomBytes(40, 17, 128);
    for (auto& b : piece) {
        b |= 0x80;  // never found in the filler
    }
    for (EncoderMethod method : {EncoderMethod::Greedy, EncoderMethod::Chains}) {
        // 1000 is exactly the window size, and 1001 is one byte past it.
        for (uint32_t distance : {1000u, 1001u}) {
            std::vector<uint8_t> input = piece;
            // The filler makes the second copy start exactly distance bytes after the first.
            std::vector<uint8_t> filler(distance - piece.size(), 'a');
            input.insert(input.end(), filler.begin(), filler.end());
            input.insert(input.end(), piece.begin(), piece.end());
            EncoderSettings settings;
            settings.method = method;
            settings.windowBytes = 1000;
            std::vector<uint32_t> distances = ReferenceDistances(ArchiveEncode(input.data(), input.size(), settings));
            bool referenced = std::count(distances.begin(), distances.end(), distance) > 0;
            // The piece may be referenced only when its distance fits the 1000-byte window, with
            // either method.
            EXPECT_EQ(referenced, distance <= 1000) << "distance " << distance << ", greedy " << (method == EncoderMethod::Greedy);
            // No back-reference of any kind may reach further back than the window.
            EXPECT_EQ(*std::max_element(distances.begin(), distances.end()) <= 1000, true);
            ExpectRoundTrip(input, settings);
        }
    }
}

TEST(ArchiveEncode, LevelsRunFromFastToTheDefaultSettings)
{
    EncoderSettings settings;
    settings.chainDepth = 7;  // a refused level leaves the settings alone
    // Levels just outside the range and far outside it must all be refused.
    for (int level : {EncoderFastestLevel - 1, EncoderBestLevel + 1, -1000, 1000}) {
        EXPECT_FALSE(EncoderSettingsForLevel(level, &settings)) << level;
        EXPECT_EQ(settings.chainDepth, 7);
    }
    ASSERT_TRUE(EncoderSettingsForLevel(EncoderFastestLevel, &settings));
    EXPECT_EQ(settings.method, EncoderMethod::Greedy);

    // The best level is the default settings, whose blocks must not change:
    // the game's data.dat is packed with them. The hashes are those of the
    // blocks this encoder has always made.
    ASSERT_TRUE(EncoderSettingsForLevel(EncoderBestLevel, &settings));
    // The mixed input is 100000 bytes of text and then a 5000-byte random island, followed by text
    // from offset 1000 to 60000, which repeats text seen much earlier. The island then repeats at
    // distance 59000 + 5000 = 64000.
    std::vector<uint8_t> text = Text(300000);
    std::vector<uint8_t> mixed(text.begin(), text.begin() + 100000);
    std::vector<uint8_t> island = RandomBytes(5000, 22);
    mixed.insert(mixed.end(), island.begin(), island.end());
    mixed.insert(mixed.end(), text.begin() + 1000, text.begin() + 60000);
    mixed.insert(mixed.end(), island.begin(), island.end());
    struct Golden {
        const char* what;
        std::vector<uint8_t> input;
        size_t blockBytes;
        uint64_t fnv1a;
    };
    const Golden goldens[] = {
        {"text", text, 98669, 0x3b1c24a7000a3aefull},
        {"sixteen byte values", RandomBytes(40000, 21, 16), 40009, 0x4ad73b5677931009ull},
        {"text with repeated islands", mixed, 39217, 0x146d84c14aa8a889ull},
    };
    for (const Golden& g : goldens) {
        // The best level's settings and default-constructed settings must both reproduce each
        // golden block exactly.
        for (const EncoderSettings& s : {settings, EncoderSettings {}}) {
            std::vector<uint8_t> block = ArchiveEncode(g.input.data(), g.input.size(), s);
            // A 64-bit FNV-1a hash over the whole block, using that hash's standard offset basis
            // and prime.
            uint64_t h = 0xcbf29ce484222325ull;
            for (uint8_t b : block) {
                h = (h ^ b) * 0x100000001b3ull;
            }
            // Checking the size as well as the hash makes a length change visible on its own.
            EXPECT_EQ(block.size(), g.blockBytes) << g.what;
            EXPECT_EQ(h, g.fnv1a) << g.what;
        }
    }
}

TEST(ArchiveEncode, ChoosesTheLeastFrequentByteAsEscape)
{
    std::vector<uint8_t> input;
    for (int b = 0; b < 256; b++) {
        // Every byte value appears three times, except 0x37, which appears once.
        input.insert(input.end(), b == 0x37 ? 1 : 3, uint8_t(b));
    }
    EXPECT_EQ(ChooseEscapeByte(input.data(), input.size()), 0x37);
    EXPECT_EQ(ChooseEscapeByte(input.data(), 0), 0);  // a tie goes to the lowest value
    ExpectRoundTrip(input);
}

TEST(ArchiveEncode, UsesTheLongestTokens)
{
    // 'A' then 8195 more: one back-reference of the greatest length, at distance 1.
    std::vector<uint8_t> run(1 + EncoderMaxMatch, 'A');
    // Default settings are used: the block starts with one literal 'A', and the rest of the run is
    // a single back-reference to it.
    std::vector<uint8_t> block = ArchiveEncode(run.data(), run.size());
    uint8_t escape = block[8];
    // 'A' is the most frequent byte, so it cannot be the least frequent one chosen as the escape.
    ASSERT_NE(escape, 'A');
    uint32_t t = (31u << 3) | 4u;  // length code 8191: low bits 31, extra byte 255
    // This mirrors the shift in ReferenceDistances: a code at or above the escape is written one
    // higher.
    uint8_t code = uint8_t(t >= escape ? t + 1 : t);
    std::vector<uint8_t> tokens(block.begin() + EncoderBlockHeaderSize, block.end());
    // The expected tokens are the literal 'A', the escape, the code byte, the extra length byte
    // 255, and one distance byte 0 (distance 1 stored minus one).
    EXPECT_EQ(tokens, (std::vector<uint8_t> {'A', escape, code, 255, 0}));
}

TEST(ArchiveEncode, EscapeInInputIsDoubled)
{
    // Every byte value once: the escape is 0, and its literal takes two bytes.
    std::vector<uint8_t> input(256);
    for (int b = 0; b < 256; b++) {
        input[b] = uint8_t(b);
    }
    std::vector<uint8_t> block = ArchiveEncode(input.data(), input.size());
    // All 256 counts tie at one, and a tie goes to the lowest value.
    EXPECT_EQ(block[8], 0);
    // 256 literals, plus one extra byte because the escape value is doubled.
    EXPECT_EQ(block.size(), EncoderBlockHeaderSize + 257);
    // The first input byte is 0, the escape itself, so the tokens begin with two zero bytes.
    EXPECT_EQ(block[9], 0);
    EXPECT_EQ(block[10], 0);
}

TEST(ArchiveEncode, CompressesRepetitiveData)
{
    std::vector<uint8_t> text = Text(100000);
    // Repetitive text must shrink below a third of its size, and 1 MiB of zeros below 1048 bytes.
    EXPECT_LT(ArchiveEncode(text.data(), text.size()).size(), text.size() / 3);
    std::vector<uint8_t> zeros(1 << 20, 0);
    EXPECT_LT(ArchiveEncode(zeros.data(), zeros.size()).size(), zeros.size() / 1000);
}

}  // namespace

namespace {

TEST(ArchiveEncode, ReportsProgressWithoutChangingTheBlock)
{
    // Both inputs are 3 MiB, so every level has to report several times before it finishes.
    std::vector<uint8_t> text = Text(3 << 20);
    std::vector<uint8_t> random = RandomBytes(3 << 20, 5);  // no matches: the greedy method's skipping path
    for (int level = EncoderFastestLevel; level <= EncoderBestLevel; level++) {
        for (const std::vector<uint8_t>* input : {&text, &random}) {
            SCOPED_TRACE("level " + std::to_string(level) + (input == &text ? ", text" : ", random"));
            std::vector<uint64_t> reports;
            EncoderSettings settings;
            ASSERT_TRUE(EncoderSettingsForLevel(level, &settings));
            // The block made without a callback is the reference that the reporting run must match
            // byte for byte.
            std::vector<uint8_t> unreported = ArchiveEncode(input->data(), input->size(), settings);
            // A lambda without captures converts to a plain function pointer; the vector is passed
            // through progressContext instead.
            settings.progress = [](uint64_t encoded, void* context) {
                static_cast<std::vector<uint64_t>*>(context)->push_back(encoded);
            };
            settings.progressContext = &reports;
            EXPECT_TRUE(ArchiveEncode(input->data(), input->size(), settings) == unreported);
            ASSERT_GE(reports.size(), 2u);  // about once per MiB
            EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
            // Reports come while encoding is still under way, so even the last one is below the
            // input size.
            EXPECT_LT(reports.back(), input->size());
        }
    }
}

// ---- The writer's worker threads ----

ArchiveTreeNode FileNode(const std::string& name, std::vector<uint8_t> data)
{
    // A file node with the given name and data; isDirectory is left at its default.
    ArchiveTreeNode node;
    node.name = name;
    node.data = std::move(data);
    return node;
}

// Files of every kind, more of them than threads, one large enough to
// report progress from inside.
ArchiveTreeNode MixedTree()
{
    // The root's children come in a fixed order (empty, one, large.txt, folder, run), and
    // SameImageOnAnyNumberOfThreads reads the folder as children[3]. With the twelve files in the
    // folder, the tree holds 16 files in all.
    ArchiveTreeNode root;
    root.isDirectory = true;
    root.children.push_back(FileNode("empty", {}));
    root.children.push_back(FileNode("one", {7}));
    root.children.push_back(FileNode("large.txt", Text(3 << 20)));
    ArchiveTreeNode folder;
    folder.name = "folder";
    folder.isDirectory = true;
    for (int i = 0; i < 12; i++) {
        // Every third file is random bytes of 20000 + i, which do not compress. The rest are text
        // of 5000 * (i + 1) bytes.
        std::vector<uint8_t> data = i % 3 == 0 ? RandomBytes(20000 + i, uint32_t(i)) : Text(5000 * size_t(i + 1));
        folder.children.push_back(FileNode("file" + std::to_string(i), std::move(data)));
    }
    root.children.push_back(folder);
    root.children.push_back(FileNode("run", std::vector<uint8_t>(100000, 'A')));
    return root;
}

// Every file read back through the archive reader, its block decoded.
void ExpectImageHolds(std::vector<uint8_t> image, const ArchiveTreeNode& root)
{
    // The image is taken by value, so opening it in memory works on this copy and not on the
    // caller's vector.
    Archive archive {};
    ASSERT_EQ(OpenArchiveMemory(&archive, image.data(), image.size(), nullptr), 0);
    size_t compressed = 0;
    // The walk is a std::function so that the lambda can call itself for each subdirectory.
    std::function<void(const ArchiveTreeNode&, const std::string&)> check = [&](const ArchiveTreeNode& folder,
                                                                                const std::string& prefix) {
        for (const ArchiveTreeNode& node : folder.children) {
            std::string path = prefix + node.name;
            if (node.isDirectory) {
                check(node, path + "/");
                continue;
            }
            const ArchiveFileEntry* found = FindArchiveEntry(&archive, path.c_str());
            ASSERT_NE(found, nullptr) << path;
            ArchiveFileEntry entry;
            // The entry's fields are read from a local copy, not through the pointer into the
            // table.
            std::memcpy(&entry, found, sizeof entry);
            ASSERT_EQ(entry.size, node.data.size()) << path;
            // Entry data lies at dataStart plus the entry's own offset within the memory image.
            const uint8_t* stored = archive.image + archive.header.dataStart + entry.dataOffset;
            std::vector<uint8_t> data(entry.size);
            // Entries stored uncompressed carry ArchiveNotCompressed in compressedSize, and their
            // bytes are copied as they are.
            if (entry.compressedSize != ArchiveNotCompressed) {
                compressed++;
                ASSERT_EQ(ArchiveDecodeChecked(stored, entry.compressedSize, data.data(), data.size()), 0) << path;
            } else {
                data.assign(stored, stored + entry.size);
            }
            EXPECT_TRUE(data == node.data) << path;
        }
    };
    check(root, "");
    // At least 10 of the 16 files must have been stored compressed.
    EXPECT_GE(compressed, 10u);
    CloseArchive(&archive);
}

// Filled by the progress callback: caller is the test's thread, and otherThread is set if any call
// arrives on a different thread.
struct ProgressLog {
    std::thread::id caller;
    bool otherThread = false;
    std::vector<uint64_t> done;
    uint64_t total = 0;
};

TEST(BuildArchiveImage, SameImageOnAnyNumberOfThreads)
{
    ArchiveTreeNode root = MixedTree();
    // The three top-level files with data contribute 3 MiB, 1 byte and 100000 bytes; the empty
    // file adds nothing. The folder's files are added below.
    uint64_t totalBytes = (3 << 20) + 1 + 100000;
    for (const ArchiveTreeNode& file : root.children[3].children) {
        totalBytes += file.data.size();
    }
    for (int level = EncoderFastestLevel; level <= EncoderBestLevel; level++) {
        std::vector<uint8_t> first;
        // Thread counts from one up to more than the 16 files, plus 0, must all give an identical
        // image.
        for (int jobs : {1, 2, 5, 64, 0}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", jobs " + std::to_string(jobs));
            ArchiveWriteOptions options;
            options.hasKeyString = false;
            ASSERT_TRUE(EncoderSettingsForLevel(level, &options.encoder));
            options.jobs = jobs;
            ProgressLog log;
            log.caller = std::this_thread::get_id();
            options.progress = [](uint64_t done, uint64_t total, void* context) {
                auto* log = static_cast<ProgressLog*>(context);
                log->otherThread |= std::this_thread::get_id() != log->caller;
                log->done.push_back(done);
                log->total = total;
            };
            options.progressContext = &log;
            std::vector<uint8_t> image;
            std::string error;
            ASSERT_EQ(BuildArchiveImage(root, options, &image, &error), 0) << error;
            // Only the first image of each level is decoded and checked in full; every later one
            // is compared to it byte for byte.
            if (first.empty()) {
                first = image;
                ExpectImageHolds(image, root);
            }
            EXPECT_TRUE(image == first);
            // Progress must be reported only on the thread that called BuildArchiveImage.
            EXPECT_FALSE(log.otherThread);
            EXPECT_EQ(log.total, totalBytes);
            // The reported byte counts must never go down and must end at the total of all file
            // sizes.
            ASSERT_GE(log.done.size(), 16u);  // at least once per file placed
            EXPECT_TRUE(std::is_sorted(log.done.begin(), log.done.end()));
            EXPECT_EQ(log.done.back(), totalBytes);
        }
    }
}

}  // namespace
