// Working key of an archive: derivation from the key string, the XOR
// scrambler (its own inverse) and the read that unscrambles.
#include <bit>
#include <cstring>

#include "archive/archive.h"

// ---- Derivation constants ----
// Shared with every writer of archives (docs/archive-format.md lists them).
// Changing any value makes existing archives unreadable.
namespace {

constexpr uint8_t DefaultFillByte = 0x6B;   // base byte when there is no key string
constexpr uint8_t FallbackFillByte = 0xB9;  // every byte of the fallback key, untransformed

// One key position's transform, applied in this order: rotate, complement, XOR.
struct KeyPositionTransform {
    int rotateLeft;   // bits to rotate left; negative rotates right; 0 none
    bool complement;  // invert all eight bits
    uint8_t mask;     // XOR mask; 0 none
};

constexpr KeyPositionTransform KeyTransforms[ArchiveKeySize] = {
    {+3, false, 0x5A},
    {-2, true, 0x00},
    {0, false, 0xC3},
    {+1, true, 0x96},
    {-5, false, 0x27},
    {+7, false, 0x00},
    {0, true, 0x3C},
    {-3, true, 0xE1},
    {+4, false, 0x8D},
    {-1, false, 0x72},
    {+6, true, 0x00},
    {-6, false, 0xB4},
};

}  // namespace

void MakeArchiveKey(const char* keyString, ArchiveKey* key)
{
    uint8_t base[ArchiveKeySize];
    size_t length = keyString ? strnlen(keyString, ArchiveKeySize) : 0;
    for (int i = 0; i < ArchiveKeySize; i++) {
        base[i] = length == 0 ? DefaultFillByte : static_cast<uint8_t>(keyString[i % length]);
    }

    for (int i = 0; i < ArchiveKeySize; i++) {
        const KeyPositionTransform& transform = KeyTransforms[i];
        uint8_t byte = base[i];
        if (transform.rotateLeft > 0) {
            byte = std::rotl(byte, transform.rotateLeft);
        } else if (transform.rotateLeft < 0) {
            byte = std::rotr(byte, -transform.rotateLeft);
        }
        if (transform.complement) {
            byte = static_cast<uint8_t>(~byte);
        }
        key->bytes[i] = byte ^ transform.mask;
    }
}

void MakeFallbackArchiveKey(ArchiveKey* key)
{
    memset(key->bytes, FallbackFillByte, sizeof key->bytes);
}

void ScrambleArchiveBytes(void* buffer, size_t count, uint64_t offset, const ArchiveKey* key)
{
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    size_t index = offset % ArchiveKeySize;

    // Bytes up to the first key boundary one by one.
    while (count > 0 && index != 0) {
        *bytes++ ^= key->bytes[index];
        index = index == ArchiveKeySize - 1 ? 0 : index + 1;
        count--;
    }

    // Whole 48-byte groups (four key cycles) as three 16-byte vectors.
    using Vector = uint8_t __attribute__((vector_size(16)));
    uint8_t patternBytes[48];
    for (int i = 0; i < 48; i++) {
        patternBytes[i] = key->bytes[i % ArchiveKeySize];
    }
    Vector pattern[3];
    memcpy(pattern, patternBytes, sizeof pattern);
    while (count >= 48) {
        Vector words[3];
        memcpy(words, bytes, 48);
        words[0] ^= pattern[0];
        words[1] ^= pattern[1];
        words[2] ^= pattern[2];
        memcpy(bytes, words, 48);
        bytes += 48;
        count -= 48;
    }

    // The tail, still starting on a key boundary.
    for (size_t i = 0; i < count; i++) {
        bytes[i] ^= key->bytes[i % ArchiveKeySize];
    }
}

int ReadArchiveBytes(int file, void* buffer, size_t count, const ArchiveKey* key)
{
    int64_t start = KitFileTell(file);
    if (count == 0) {
        return 0;
    }
    // The kit's reads are synchronous: the bytes are there when it returns.
    KitFileRead(buffer, count, 1, file);

    // The position moved by what was delivered; anything missing is zeroed
    // so the caller never sees stale buffer bytes.
    int64_t end = KitFileTell(file);
    size_t delivered = 0;
    if (start >= 0 && end > start) {
        delivered = static_cast<uint64_t>(end - start) < count ? static_cast<size_t>(end - start) : count;
    }
    ScrambleArchiveBytes(buffer, delivered, start >= 0 ? static_cast<uint64_t>(start) : 0, key);
    if (delivered < count) {
        memset(static_cast<uint8_t*>(buffer) + delivered, 0, count - delivered);
        return -1;
    }
    return 0;
}
