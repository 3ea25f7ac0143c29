// Token loop of the block decoder, shared by the builds for each instruction
// set (decode.cpp, decode_avx512.cpp); only those two include it.
//
// Tokens, after the 9-byte block header, until blockSize bytes are used:
//   b != escape            literal b
//   escape escape          literal escape
//   escape code [x] d..    back-reference; t = code - (code > escape):
//                            length = (t >> 3) + (t & 4 ? x * 32 : 0) + 4
//                            distance = d (t & 3) + 1 bytes LE, plus 1
//
// The fast loop takes the input in windows of 64 bytes and finds every escape
// byte of a window at once (a 64-bit mask). Inside a window the next token is
// then the next set bit past the last token's end, so a token costs one load
// of its own bytes and the literals before it are moved in 32- or 64-byte
// steps without being looked at again. Input and output room is checked once
// per window and per token; bytes past the output position may be written
// early and are overwritten later. The tail loop finishes byte by byte with
// exact checks. Neither reads past the block nor writes past decodedSize, and
// both stop at the first malformed token.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace archive_decode {

// Decodes tokens [in, inEnd) into [outStart, outEnd). Returns the number of
// bytes written, or -1 at a token that is cut short, uses t & 3 == 3, reaches
// before outStart or would write past outEnd.
using DecodeTokensFunction = int64_t (*)(const uint8_t* in, const uint8_t* inEnd, uint8_t escape,
                                         uint8_t* outStart, uint8_t* outEnd);

// Any CPU; SSE2 on x86-64.
int64_t DecodeTokensPortable(const uint8_t* in, const uint8_t* inEnd, uint8_t escape, uint8_t* outStart,
                             uint8_t* outEnd);
#if defined(TORVALEN_DECODE_AVX512)
// CPUs with AVX-512 BW and VBMI2 only.
int64_t DecodeTokensAvx512(const uint8_t* in, const uint8_t* inEnd, uint8_t escape, uint8_t* outStart,
                           uint8_t* outEnd);
#endif

struct DecoderBuild {
    const char* name;
    DecodeTokensFunction decode;
};
// The builds of the token loop this CPU runs, widest first; ArchiveDecode
// uses the first. Returns how many there are.
int UsableDecoderBuilds(const DecoderBuild** builds);

constexpr size_t WindowBytes = 64;

inline uint64_t LoadU64(const uint8_t* p)
{
    uint64_t value;
    memcpy(&value, p, 8);
    return value;
}

// Exact copy of length bytes from distance back, used near the end of the
// output. Overlapping copies go in growing chunks, each reading only bytes
// already written, as a byte-by-byte copy would.
inline void CopyMatchExact(uint8_t* out, size_t distance, size_t length)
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

// Window supplies, for one instruction set:
//   uint64_t EscapeMask(const uint8_t* in, uint8_t escape)   bit k: in[k] is the escape
//   bool TakeLiterals(const uint8_t*& in, uint8_t*& out, uint8_t escape, size_t windows)
//       moves up to that many windows of nothing but literals (which
//       literals it can take is its own choice), each in one go, with up to
//       two windows' worth of input and output room; false when it stopped
//       at a window it leaves to the token loop
//   void TokenSizes(const uint8_t* in, uint8_t escape, uint8_t* sizes)
//       sizes[k]: bytes of the token that would start at in[k] (2 for an
//       escaped escape, else 3 + extra byte + distance bytes - 1)
//   void CopyLiterals(uint8_t* out, const uint8_t* in, size_t count)
//       count <= 64; may write up to 64 bytes
template <class Window>
inline int64_t DecodeTokensWith(const uint8_t* in, const uint8_t* inEnd, uint8_t escape, uint8_t* outStart,
                                uint8_t* outEnd)
{
    // A window, the literals moved from its last byte and a token after it.
    constexpr ptrdiff_t FastInput = 2 * WindowBytes;
    constexpr ptrdiff_t FastOutput = WindowBytes;
    uint8_t* out = outStart;

    while (inEnd - in >= FastInput && outEnd - out >= FastOutput) {
        // Windows of nothing but literals go by in a loop of their own.
        size_t windows = std::min((inEnd - in) / WindowBytes, (outEnd - out) / WindowBytes) - 1;
        if (windows > 0 && Window::TakeLiterals(in, out, escape, windows))
            continue;
        uint64_t escapes = Window::EscapeMask(in, escape);
        // Every escape's token size, worked out for the whole window at
        // once, so walking from token to token waits on one small load.
        alignas(64) uint8_t tokenSizes[WindowBytes];
        Window::TokenSizes(in, escape, tokenSizes);
        size_t at = 0;  // where the next token or literal starts, from in
        uint64_t ahead = escapes;
        for (;;) {
            size_t next = std::countr_zero(ahead);
            size_t literals = (next < WindowBytes ? next : WindowBytes) - at;
            Window::CopyLiterals(out, in + at, literals);
            out += literals;
            if (next >= WindowBytes) {
                at = WindowBytes;
                break;
            }
            at = next + tokenSizes[next];

            uint64_t token = LoadU64(in + next);
            uint32_t code = (token >> 8) & 0xFF;
            if (code == escape) {
                *out++ = escape;
            } else {
                uint32_t t = code - (code > escape);
                uint32_t distanceBytes = (t & 3) + 1;
                if (distanceBytes == 4)
                    return -1;
                uint32_t hasExtra = (t >> 2) & 1;
                size_t length = (t >> 3) + 4 + (((token >> 16) & 0xFF) * 32 & (0 - static_cast<size_t>(hasExtra)));
                size_t distance = ((token >> (16 + 8 * hasExtra)) & (0xFFFFFFu >> (24 - 8 * distanceBytes))) + 1;

                size_t room = outEnd - out;
                if (distance > static_cast<size_t>(out - outStart) || length > room)
                    return -1;
                if (room - length >= 32)
                    CopyMatchFast(out, distance, length);
                else
                    CopyMatchExact(out, distance, length);
                out += length;
            }
            if (at >= WindowBytes || outEnd - out < FastOutput)
                break;
            ahead = escapes & (~uint64_t{0} << at);
        }
        in += at;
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

}  // namespace archive_decode
