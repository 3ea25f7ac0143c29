// Decoder of compressed archive blocks.
//
// Block: decodedSize (u32 LE), blockSize (u32 LE, the 9 header bytes
// included), escape (u8), then tokens until blockSize bytes are used:
//   b != escape            literal b
//   escape escape          literal escape
//   escape code [x] d..    back-reference; t = code - (code > escape):
//                            length = (t >> 3) + (t & 4 ? x * 32 : 0) + 4
//                            distance = d (t & 3) + 1 bytes LE, plus 1
// The hot loop checks input and output room once per token, scans literal
// runs eight bytes at a time for the escape byte, and copies back-references
// with block moves. It never reads past blockSize nor writes past
// decodedSize, and stops at the first malformed token.
#include <cstring>

#include "archive/archive.h"

namespace {

constexpr size_t BlockHeaderSize = 9;

uint32_t LoadU32(const uint8_t* p)
{
    uint32_t value;
    memcpy(&value, p, 4);
    return value;
}

uint64_t LoadU64(const uint8_t* p)
{
    uint64_t value;
    memcpy(&value, p, 8);
    return value;
}

// Nonzero when some byte of word is zero (classic SWAR test).
uint64_t HasZeroByte(uint64_t word)
{
    return (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
}

// Copies length bytes from distance back; the caller has checked that both
// ranges lie inside the output. Overlapping copies go in growing chunks, each
// reading only bytes already written, as a byte-by-byte copy would.
inline void CopyMatch(uint8_t* out, size_t distance, size_t length)
{
    const uint8_t* from = out - distance;
    if (length <= distance) {
        memcpy(out, from, length);
        return;
    }
    if (distance == 1) {
        memset(out, *from, length);
        return;
    }
    size_t step = distance;
    while (length > step) {
        memcpy(out, from, step);
        out += step;
        length -= step;
        step *= 2;
    }
    memcpy(out, from, length);
}

// Decodes tokens [in, inEnd) into [outStart, outEnd). Returns the number of
// bytes written, or -1 at a token that is cut short, uses t & 3 == 3, reaches
// before outStart or would write past outEnd.
int64_t DecodeTokens(const uint8_t* in, const uint8_t* inEnd, uint8_t escape,
                     uint8_t* outStart, uint8_t* outEnd)
{
    uint8_t* out = outStart;
    const uint64_t escapeWord = 0x0101010101010101ull * escape;

    while (in < inEnd) {
        // Literal run: eight bytes at a time while none is the escape.
        while (inEnd - in >= 8 && outEnd - out >= 8) {
            uint64_t word = LoadU64(in);
            if (HasZeroByte(word ^ escapeWord))
                break;
            memcpy(out, &word, 8);
            in += 8;
            out += 8;
        }
        if (in == inEnd)
            break;
        uint8_t byte = *in;
        if (byte != escape) {
            if (out == outEnd)
                return -1;
            *out++ = byte;
            in++;
            continue;
        }

        if (inEnd - in < 2)
            return -1;
        uint8_t code = in[1];
        if (code == escape) {
            if (out == outEnd)
                return -1;
            *out++ = escape;
            in += 2;
            continue;
        }

        uint32_t t = code > escape ? code - 1u : code;
        uint32_t distanceBytes = (t & 3) + 1;
        if (distanceBytes == 4)
            return -1;
        size_t need = 2 + ((t & 4) ? 1 : 0) + distanceBytes;
        if (static_cast<size_t>(inEnd - in) < need)
            return -1;
        in += 2;
        size_t length = (t >> 3) + 4;
        if (t & 4)
            length += static_cast<size_t>(*in++) * 32;
        size_t distance = in[0];
        if (distanceBytes >= 2)
            distance |= static_cast<size_t>(in[1]) << 8;
        if (distanceBytes == 3)
            distance |= static_cast<size_t>(in[2]) << 16;
        distance += 1;
        in += distanceBytes;

        if (distance > static_cast<size_t>(out - outStart) || length > static_cast<size_t>(outEnd - out))
            return -1;
        CopyMatch(out, distance, length);
        out += length;
    }
    return out - outStart;
}

}  // namespace

uint32_t ArchiveDecode(const void* block, void* destination)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    uint32_t decodedSize = LoadU32(bytes);
    uint32_t blockSize = LoadU32(bytes + 4);
    if (destination == nullptr || blockSize <= BlockHeaderSize)
        return decodedSize;
    uint8_t* out = static_cast<uint8_t*>(destination);
    DecodeTokens(bytes + BlockHeaderSize, bytes + blockSize, bytes[8], out, out + decodedSize);
    return decodedSize;
}

int ArchiveDecodeChecked(const void* block, size_t blockBytes, void* destination, size_t destinationBytes)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    if (block == nullptr || blockBytes < BlockHeaderSize)
        return -1;
    uint32_t decodedSize = LoadU32(bytes);
    uint32_t blockSize = LoadU32(bytes + 4);
    if (blockSize < BlockHeaderSize || blockSize > blockBytes || decodedSize > destinationBytes)
        return -1;
    if (decodedSize > 0 && destination == nullptr)
        return -1;
    uint8_t* out = static_cast<uint8_t*>(destination);
    int64_t written = DecodeTokens(bytes + BlockHeaderSize, bytes + blockSize, bytes[8], out, out + decodedSize);
    return written == static_cast<int64_t>(decodedSize) ? 0 : -1;
}
