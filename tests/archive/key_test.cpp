// Key derivation, the scrambler and the unscrambling read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/archive.h"
#include "archive_builder.h"

namespace {

using archive_test::Bytes;
using archive_test::KeyFor;

// Copies the ArchiveKeySize bytes of a key into a Bytes vector, so whole keys compare and print as
// one value.
Bytes KeyBytes(const ArchiveKey& key)
{
    return Bytes(key.bytes, key.bytes + ArchiveKeySize);
}

// The published derivation must not drift: writers of archives rely on it.
TEST(ArchiveKey, DerivesTheDocumentedKeys)
{
    EXPECT_EQ(KeyBytes(KeyFor(nullptr)),
              (Bytes {0x01, 0x25, 0xA8, 0xBF, 0x7C, 0xB5, 0xA8, 0x73, 0x3B, 0xC7, 0x25, 0x19}));
    EXPECT_EQ(KeyBytes(KeyFor("%ksq27(^WXE)")),
              (Bytes {0x73, 0x25, 0xB0, 0x8B, 0xB6, 0x9B, 0xEB, 0xD5, 0xF8, 0x5E, 0xAE, 0x10}));

    ArchiveKey fallback;
    MakeFallbackArchiveKey(&fallback);
    EXPECT_EQ(KeyBytes(fallback), Bytes(ArchiveKeySize, 0xB9));
}

TEST(ArchiveKey, BaseRepeatsShortStringsAndCutsLongOnes)
{
    struct Case {
        const char* keyString;
        const char* sameKeyAs;
    };
    // Each key string must derive the same key as its partner, because the base is the string
    // repeated or cut to 12 bytes: "abcde" (5 bytes) gives two copies (10) plus "ab".
    const Case cases[] = {
        {"abcde", "abcdeabcdeab"},  // two copies and the first two bytes
        {"x", "xxxxxxxxxxxx"},
        {"abcdefghijklm", "abcdefghijkl"},  // only 12 bytes count
        {"", nullptr},                      // empty is no key string
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyBytes(KeyFor(c.keyString)), KeyBytes(KeyFor(c.sameKeyAs))) << c.keyString;
    }

    // Only the twelfth byte differs here, so this proves the last byte of the base still counts.
    EXPECT_NE(KeyBytes(KeyFor("abcdeabcdeab")), KeyBytes(KeyFor("abcdeabcdeac")));
}

// Because 37 is odd, the first 256 bytes are all different, so XOR with a wrong key byte is seen.
Bytes Pattern(size_t count)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; i++) {
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    return bytes;
}

TEST(ArchiveScramble, XorsEachByteWithTheKeyByteOfItsOffset)
{
    ArchiveKey key = KeyFor("scramble-key");
    Bytes five = Pattern(5);
    Bytes expected = five;
    // The file offset picks the key byte: offsets 10 to 14 with a 12-byte key use indices 10, 11,
    // then wrap to 0, 1, 2.
    const int keyIndex[] = {10, 11, 0, 1, 2};
    for (int i = 0; i < 5; i++) {
        expected[i] ^= key.bytes[keyIndex[i]];
    }
    ScrambleArchiveBytes(five.data(), five.size(), 10, &key);
    EXPECT_EQ(five, expected);
}

// The grouped fast path must agree with a byte-by-byte XOR for any start
// offset and length, including the unaligned head and the tail.
TEST(ArchiveScramble, MatchesByteByByteForAnyOffsetAndLength)
{
    ArchiveKey key = KeyFor("another key!");
    // The offsets sit on both sides of multiples of 12, and one lies past 32 bits (0x100000005 %
    // 12 is 9), so the key index must come from the full 64-bit offset.
    const uint64_t offsets[] = {0, 1, 11, 12, 24, 25, 0x100000005ull};
    const size_t counts[] = {0, 1, 11, 12, 30, 47, 48, 49, 95, 96, 1000, 4099};
    for (uint64_t offset : offsets) {
        for (size_t count : counts) {
            // Eight spare bytes on each side stay unchanged in both copies, so a write outside the
            // range fails the comparison.
            Bytes fast = Pattern(count + 16);
            Bytes slow = fast;
            ScrambleArchiveBytes(fast.data() + 8, count, offset, &key);
            for (size_t i = 0; i < count; i++) {
                slow[8 + i] ^= key.bytes[(offset + i) % ArchiveKeySize];
            }
            ASSERT_EQ(fast, slow) << "offset " << offset << " count " << count;
        }
    }
}

TEST(ArchiveScramble, TwiceRestoresButAnotherOffsetDoesNot)
{
    ArchiveKey key = KeyFor(nullptr);
    const Bytes original = Pattern(100);
    Bytes bytes = original;
    ScrambleArchiveBytes(bytes.data(), bytes.size(), 24, &key);
    EXPECT_NE(bytes, original);
    ScrambleArchiveBytes(bytes.data(), bytes.size(), 24, &key);
    EXPECT_EQ(bytes, original);

    // Scrambling at offsets 24 and 25 XORs each byte with two neighbouring key bytes, which do not
    // cancel, so the result stays changed.
    ScrambleArchiveBytes(bytes.data(), bytes.size(), 24, &key);
    ScrambleArchiveBytes(bytes.data(), bytes.size(), 25, &key);
    EXPECT_NE(bytes, original);
}

TEST(ArchiveRead, UnscramblesByTheFilePositionAndZeroesAShortRead)
{
    ArchiveKey key = KeyFor("read-test");
    const Bytes plain = Pattern(64);
    std::string path = testing::TempDir() + "archive_read_test.bin";
    archive_test::WriteFile(path, archive_test::Scrambled(plain, key));

    int file = KitFileOpen(path.c_str());
    ASSERT_NE(file, 0);
    Bytes buffer(20, 0xEE);
    // After seeking to 7, the read must unscramble with the key bytes for file positions 7 to 26,
    // not from index 0.
    ASSERT_EQ(KitFileSeek(file, 7, 0), 0);
    EXPECT_EQ(ReadArchiveBytes(file, buffer.data(), buffer.size(), &key), 0);
    EXPECT_EQ(buffer, Bytes(plain.begin() + 7, plain.begin() + 27));
    EXPECT_EQ(KitFileTell(file), 27);

    // Only 4 bytes are left: they arrive unscrambled, the rest is zero.
    ASSERT_EQ(KitFileSeek(file, 60, 0), 0);
    buffer.assign(10, 0xEE);
    // Only 4 of the 10 bytes remain before the end at 64, so the call gives -1, and bytes 4 to 9
    // are zero instead of the 0xEE fill.
    EXPECT_EQ(ReadArchiveBytes(file, buffer.data(), buffer.size(), &key), -1);
    Bytes expected(plain.begin() + 60, plain.end());
    expected.resize(10, 0);
    EXPECT_EQ(buffer, expected);
    KitFileClose(file);
}

}  // namespace
