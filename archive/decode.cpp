// Decoder of compressed archive blocks.
//
// Block: decodedSize (u32 LE), blockSize (u32 LE, the 9 header bytes
// included), escape (u8), then tokens until blockSize bytes are used:
//   b != escape            literal b
//   escape escape          literal escape
//   escape code [x] d..    back-reference; t = code - (code > escape):
//                            length = (t >> 3) + (t & 4 ? x * 32 : 0) + 4
//                            distance = d (t & 3) + 1 bytes LE, plus 1
// The hot loop checks input and output room once per token, moves literal
// runs sixteen bytes at a time up to the next escape byte, and copies
// back-references in 8-, 16- or 32-byte moves while there is room for the
// overshoot (exact block moves near the end). It never reads past blockSize
// nor writes past decodedSize, and stops at the first malformed token.
#include <bit>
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

// Sixteen bytes compared at once (a vector type GCC and Clang lower to SIMD).
using Vector16 = uint8_t __attribute__((vector_size(16)));

// Exact copy of length bytes from distance back, used near the end of the
// output. Overlapping copies go in growing chunks, each reading only bytes
// already written, as a byte-by-byte copy would.
void CopyMatchExact(uint8_t* out, size_t distance, size_t length)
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

// Copy with up to 31 bytes of overshoot past out + length; the caller
// guarantees that much room. Each chunk reads only bytes before the position
// it writes, so overlapping references repeat their pattern correctly.
inline void CopyMatchFast(uint8_t* out, size_t distance, size_t length)
{
    const uint8_t* from = out - distance;
    uint8_t* end = out + length;
    if (distance >= 16) {
        // Most references are at most 32 bytes long: two moves, no loop.
        memcpy(out, from, 16);
        memcpy(out + 16, from + 16, 16);
        for (out += 32, from += 32; out < end; out += 16, from += 16)
            memcpy(out, from, 16);
        return;
    }
    if (distance < 8) {
        // Spell out the first eight bytes, then copy from the nearest
        // multiple of the distance that is at least 8 back.
        for (int i = 0; i < 8; i++)
            out[i] = from[i];
        out += 8;
        from = out - (distance * ((8 + distance - 1) / distance));
        if (out >= end)
            return;
    }
    do {
        memcpy(out, from, 8);
        out += 8;
        from += 8;
    } while (out < end);
}

// Decodes tokens [in, inEnd) into [outStart, outEnd). Returns the number of
// bytes written, or -1 at a token that is cut short, uses t & 3 == 3, reaches
// before outStart or would write past outEnd.
//
// The main loop runs while at least 16 input bytes and 16 output bytes
// remain, so a whole token or sixteen literals can be loaded and stored at
// once; the tail loop finishes byte by byte with exact checks.
[[gnu::noinline]] int64_t DecodeTokens(const uint8_t* in, const uint8_t* inEnd, uint8_t escape,
                     uint8_t* outStart, uint8_t* outEnd)
{
    uint8_t* out = outStart;
    Vector16 escapes;
    memset(&escapes, escape, sizeof escapes);

    while (inEnd - in >= 16 && outEnd - out >= 16) {
        if (*in != escape) {
            // Literals: store sixteen, keep those before the first escape.
            Vector16 bytes;
            memcpy(&bytes, in, 16);
            Vector16 isEscape = bytes == escapes;
            uint64_t low, high;
            memcpy(&low, &isEscape, 8);
            memcpy(&high, reinterpret_cast<const uint8_t*>(&isEscape) + 8, 8);
            memcpy(out, &bytes, 16);
            if ((low | high) == 0) {
                in += 16;
                out += 16;
                continue;
            }
            size_t literals = low ? std::countr_zero(low) >> 3 : 8 + (std::countr_zero(high) >> 3);
            in += literals;
            out += literals;
            if (inEnd - in < 8)
                break;
        }

        // *in is the escape byte; the whole token lies in the next 8 bytes.
        uint64_t token = LoadU64(in);
        uint32_t code = (token >> 8) & 0xFF;
        if (code == escape) {
            *out++ = escape;
            in += 2;
            continue;
        }
        uint32_t t = code - (code > escape);
        uint32_t distanceBytes = (t & 3) + 1;
        if (distanceBytes == 4)
            return -1;
        uint32_t hasExtra = (t >> 2) & 1;
        size_t length = (t >> 3) + 4 + (((token >> 16) & 0xFF) * 32 & (0 - static_cast<size_t>(hasExtra)));
        size_t distance = ((token >> (16 + 8 * hasExtra)) & (0xFFFFFFu >> (24 - 8 * distanceBytes))) + 1;
        in += 2 + hasExtra + distanceBytes;
        if (in > inEnd)
            return -1;

        size_t room = outEnd - out;
        if (distance > static_cast<size_t>(out - outStart) || length > room)
            return -1;
        if (room - length >= 32)
            CopyMatchFast(out, distance, length);
        else
            CopyMatchExact(out, distance, length);
        out += length;
    }

    while (in < inEnd) {
        if (*in != escape) {
            if (out == outEnd)
                return -1;
            *out++ = *in++;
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
        uint32_t t = code - (code > escape);
        uint32_t distanceBytes = (t & 3) + 1;
        uint32_t hasExtra = (t >> 2) & 1;
        if (distanceBytes == 4 || static_cast<size_t>(inEnd - in) < 2 + hasExtra + distanceBytes)
            return -1;
        size_t length = (t >> 3) + 4 + (hasExtra ? static_cast<size_t>(in[2]) * 32 : 0);
        size_t distance = 0;
        for (uint32_t i = 0; i < distanceBytes; i++)
            distance |= static_cast<size_t>(in[2 + hasExtra + i]) << (8 * i);
        distance += 1;
        in += 2 + hasExtra + distanceBytes;
        if (distance > static_cast<size_t>(out - outStart) || length > static_cast<size_t>(outEnd - out))
            return -1;
        CopyMatchExact(out, distance, length);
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
