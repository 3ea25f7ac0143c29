// Token loop of the block decoder, shared by the builds for each instruction
// set (decode.cpp, decode_avx2.cpp, decode_avx512.cpp); only those include
// it. Everything here has internal linkage, so that each build's object
// holds its own copy, compiled for its own instructions: no build can end
// up running another's code, whatever the linker keeps. For the same reason
// no standard-library template is instantiated here.
//
// Tokens, after the 9-byte block header, until blockSize bytes are used:
//   b != escape            literal b
//   escape escape          literal escape
//   escape code [x] d..    back-reference; t = code - (code > escape):
//                            length = (t >> 3) + (t & 4 ? x * 32 : 0) + 4
//                            distance = d (t & 3) + 1 bytes LE, plus 1
//
// The input is taken in windows of 64 bytes, and one compare finds every
// escape byte of a window (a 64-bit mask). Windows of nothing but literals
// and escaped escapes pass in a loop of their own, a few stores per window.
// A window with other tokens is walked token by token: the next token is the
// next set bit past the last token's end, and the literals before it go in
// one move of up to 64 bytes. Where such windows come one after another, the walk waits on
// the bit search from token to token; there the input is taken in chunks of
// 32 windows instead, every escape of the chunk listed first, so that
// going from token to token is a step along the list (an escape inside the
// token before is skipped). Input and output room is checked once per
// window or chunk and per reference; bytes past the output position may be
// written early and are overwritten later. The tail loop finishes byte by
// byte with exact checks. None of them reads past the block or writes past
// decodedSize, and all stop at the first malformed token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "archive/decode_builds.h"

namespace archive_decode {
namespace {

inline size_t Min(size_t a, size_t b)
{
    return a < b ? a : b;
}

// Index of the lowest set bit; value is not 0.
inline unsigned LowestBit(uint64_t value)
{
    return static_cast<unsigned>(__builtin_ctzll(value));
}

inline unsigned CountBits(uint64_t value)
{
    return static_cast<unsigned>(__builtin_popcountll(value));
}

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

#if defined(__AVX2__)
// For a distance d below 16: shuffles that spread the d bytes before the
// output over 32 bytes (byte i from i % d), and the step, the largest
// multiple of d up to 32, at which those 32 bytes repeat.
struct RepeatPatterns {
    uint8_t shuffle[16][32];
    uint8_t step[16];
    constexpr RepeatPatterns()
        : shuffle {}
        , step {}
    {
        for (unsigned d = 1; d < 16; d++) {
            for (unsigned i = 0; i < 32; i++) {
                shuffle[d][i] = static_cast<uint8_t>(i % d);
            }
            step[d] = static_cast<uint8_t>(32 / d * d);
        }
    }
};
alignas(64) constexpr RepeatPatterns Repeats {};
#endif

// Copy with up to 31 bytes of overshoot past out + length; the caller
// guarantees that much room. Each chunk reads only bytes before the position
// it writes, so overlapping references repeat their pattern correctly.
inline void CopyMatchFast(uint8_t* out, size_t distance, size_t length)
{
    const uint8_t* from = out - distance;
    uint8_t* end = out + length;
#if defined(__AVX2__)
    if (distance >= 32) [[likely]] {
        // Two 16-byte moves (on short references they beat one 32-byte
        // move), then 32 bytes a step for the long ones.
        memcpy(out, from, 16);
        memcpy(out + 16, from + 16, 16);
        if (length > 32) [[unlikely]] {
            for (out += 32, from += 32; out < end; out += 32, from += 32) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
            }
        }
        return;
    }
    if (distance < 16) [[unlikely]] {
        // The pattern built once in a register and stored over and over,
        // rather than each move reading the bytes the one before wrote. The
        // bytes loaded past the first distance ones are not used.
        __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        __m256i spread = _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(before),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(Repeats.shuffle[distance])));
        size_t step = Repeats.step[distance];
        for (; out < end; out += step) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), spread);
        }
        return;
    }
#endif
    if (distance >= 16) [[likely]] {
        // Most references are at most 32 bytes long: two moves, no loop.
        memcpy(out, from, 16);
        memcpy(out + 16, from + 16, 16);
        if (length > 32) [[unlikely]] {
            // Moves in the same order a 16-byte loop makes them, two a step.
            for (out += 32, from += 32; out < end; out += 32, from += 32) {
                memcpy(out, from, 16);
                memcpy(out + 16, from + 16, 16);
            }
        }
        return;
    }
    // Shorter distances: the repeating bytes are held in registers and
    // stored over and over, rather than each move reading the bytes the one
    // before wrote.
    if (distance < 8) {
        // Spell out the first eight bytes, then store them again at steps
        // of the largest multiple of the distance up to 8.
        static constexpr uint8_t Steps[8] = {0, 8, 8, 6, 8, 5, 6, 7};
        for (int i = 0; i < 8; i++) {
            out[i] = from[i];
        }
        uint64_t pattern = LoadU64(out);
        size_t step = Steps[distance];
        for (out += step; out < end; out += step) {
            memcpy(out, &pattern, 8);
        }
        return;
    }
    // The distance bytes before the output, as two moves of 8 that overlap
    // unless it is 16, stored at steps of the distance.
    uint64_t head = LoadU64(from), tail = LoadU64(from + distance - 8);
    for (; out < end; out += distance) {
        memcpy(out, &head, 8);
        memcpy(out + distance - 8, &tail, 8);
    }
}

// What a back-reference's code says, by t = code - (code > escape).
struct ReferenceShape {
    uint32_t distanceMask;  // of the distance bytes, once shifted down
    uint32_t distanceBias;  // 1, or past any output when t & 3 == 3
    uint16_t lengthBase;    // (t >> 3) + 4
    uint16_t extraMask;     // picks x * 32 out of token >> 11, or nothing
    uint8_t distanceShift;  // 16, or 24 after an extra byte
    uint8_t tokenBytes;     // escape, code, extra byte, distance bytes
};

struct ReferenceShapes {
    ReferenceShape byT[256];
    constexpr ReferenceShapes()
        : byT {}
    {
        for (uint32_t t = 0; t < 256; t++) {
            uint32_t distanceBytes = (t & 3) + 1;
            byT[t].distanceMask = distanceBytes == 4 ? 0 : 0xFFFFFFu >> (24 - 8 * distanceBytes);
            byT[t].distanceBias = distanceBytes == 4 ? 0xFFFFFFFFu : 1;
            byT[t].lengthBase = static_cast<uint16_t>((t >> 3) + 4);
            byT[t].extraMask = (t & 4) ? 0x1FE0 : 0;
            byT[t].distanceShift = (t & 4) ? 24 : 16;
            byT[t].tokenBytes = static_cast<uint8_t>(2 + ((t >> 2) & 1) + distanceBytes);
        }
    }
};
constexpr ReferenceShapes Shapes {};

// For each byte value, the positions of its set bits, lowest first (the
// rest 0), and how many: a group of eight escapes' positions in one load.
struct BitPositions {
    uint8_t byByte[256][8];
    uint8_t count[256];
    constexpr BitPositions()
        : byByte {}
        , count {}
    {
        for (unsigned byte = 0; byte < 256; byte++) {
            for (unsigned bit = 0; bit < 8; bit++) {
                if (byte >> bit & 1) {
                    byByte[byte][count[byte]++] = static_cast<uint8_t>(bit);
                }
            }
        }
    }
};
alignas(64) constexpr BitPositions SetBits {};

// 64 zeros, then 64 bytes of all ones: the bytes from 63 - s + j select
// bytes j.. past s, for squeezing out the second byte of an escaped pair at
// s, s + 1.
struct SelectPast {
    uint8_t bytes[128];
    constexpr SelectPast()
        : bytes {}
    {
        for (unsigned i = 64; i < 128; i++) {
            bytes[i] = 0xFF;
        }
    }
};
alignas(64) constexpr SelectPast PastFirstTable {};
constexpr const uint8_t* PastFirst = PastFirstTable.bytes;

// Room kept past the output position while a window or a chunk is walked:
// literal moves of 64 bytes and reference moves with 31 bytes of overshoot
// fit in it, so only references check the room.
constexpr size_t OutputMargin = 256;

enum class Written { Token,
                     LastToken,
                     Malformed };

// Writes the escaped escape or back-reference whose first eight bytes token
// holds, and gives its size in tokenBytes. A reference that would end past
// roomLimit (the address the room to keep before outEnd starts at; one
// compare per reference) is copied exactly and gives LastToken, which ends
// the walk. Inlined, so that the output position stays in a register.
[[gnu::always_inline]] inline Written WriteToken(uint64_t token, uint8_t escape, uint8_t* outStart, uint8_t* outEnd,
                                                 uint8_t*& out, uintptr_t roomLimit, size_t& tokenBytes)
{
    uint32_t code = (token >> 8) & 0xFF;
    if (code == escape) [[unlikely]] {
        *out++ = escape;
        tokenBytes = 2;
        return Written::Token;
    }
    // code differs from escape here, so t = code - (code >= escape): the
    // compare above serves both.
    const ReferenceShape& shape = Shapes.byT[code - 1 + (code < escape)];
    tokenBytes = shape.tokenBytes;
    size_t length = shape.lengthBase + ((token >> 11) & shape.extraMask);
    size_t distance = ((token >> shape.distanceShift) & shape.distanceMask) + shape.distanceBias;
    if (distance > static_cast<size_t>(out - outStart)) {
        return Written::Malformed;
    }
    if (reinterpret_cast<uintptr_t>(out) + length > roomLimit) [[unlikely]] {
        if (length > static_cast<size_t>(outEnd - out)) {
            return Written::Malformed;
        }
        CopyMatchExact(out, distance, length);
        out += length;
        return Written::LastToken;
    }
    CopyMatchFast(out, distance, length);
    out += length;
    return Written::Token;
}

// Window supplies, for one instruction set:
//   uint64_t EscapeMask(const uint8_t* in, uint8_t escape)   bit k: in[k] is the escape
//   bool TakeLiterals(const uint8_t*& in, uint8_t*& out, uint8_t escape, size_t windows)
//       moves up to that many windows of nothing but literals (which
//       literals it can take is its own choice), each in one go, with up to
//       two windows' worth of input and output room; false when it stopped
//       at a window it leaves to the token walks
//   size_t ListEscapes(const uint8_t* in, size_t bytes, uint8_t escape, uint16_t* positions)
//       bytes a multiple of 64; the offsets of the escapes in in[0, bytes)
//       in order, returning how many; may write 64 entries past the last
//   void CopyLiterals(uint8_t* out, const uint8_t* in, size_t count)
//       moves at least the first min(count, 64) bytes, and may write up to 64
// Aligned to 64 bytes, so that its loops lie the same way in the
// instruction cache whatever the link puts before it: 16 bytes off, the
// AVX-512 build took windows of literals at 0.6 times the speed.
template <class Window>
[[gnu::aligned(64)]] inline int64_t DecodeTokensWith(const uint8_t* in, const uint8_t* inEnd, uint8_t escape,
                                                     uint8_t* outStart, uint8_t* outEnd)
{
    // Long chunks spread the cost of starting and ending one.
    constexpr size_t ChunkBytes = 32 * WindowBytes;
    // Windows in a row walked one by one before the next ones go by chunks.
    constexpr unsigned LoneWindows = 2;
    uint8_t* out = outStart;
    unsigned tokenWindows = 0;
    const uintptr_t windowRoomLimit = reinterpret_cast<uintptr_t>(outEnd) - OutputMargin;

    for (;;) {
        size_t inputLeft = inEnd - in, outputLeft = outEnd - out;
        if (inputLeft < 2 * WindowBytes || outputLeft < WindowBytes + OutputMargin) {
            break;
        }
        size_t windows = Min(inputLeft, outputLeft - OutputMargin) / WindowBytes - 1;
        if (windows > 0) {
            const uint8_t* before = in;
            if (Window::TakeLiterals(in, out, escape, windows)) {
                tokenWindows = 0;
                continue;
            }
            // It stopped with at least one of those windows left, so two
            // windows of input and of output room past the margin remain.
            if (in != before) {
                tokenWindows = 0;
            }
            inputLeft = inEnd - in;
            outputLeft = outEnd - out;
        }
        if (tokenWindows++ < LoneWindows) {
            // One window: its tokens and the literals between them.
            uint64_t escapes = Window::EscapeMask(in, escape);
            size_t at = 0;  // where the next token or literal starts, from in
            for (uint64_t ahead = escapes; ahead != 0;) {
                size_t next = LowestBit(ahead);
                Window::CopyLiterals(out, in + at, next - at);
                out += next - at;
                size_t tokenBytes;
                Written written =
                    WriteToken(LoadU64(in + next), escape, outStart, outEnd, out, windowRoomLimit, tokenBytes);
                at = next + tokenBytes;
                if (written != Written::Token) [[unlikely]] {
                    if (written == Written::Malformed) {
                        return -1;
                    }
                    goto windowDone;
                }
                ahead = at < WindowBytes ? escapes & (~uint64_t {0} << at) : 0;
            }
            if (at < WindowBytes) {
                Window::CopyLiterals(out, in + at, WindowBytes - at);
                out += WindowBytes - at;
                at = WindowBytes;
            }
        windowDone:
            in += at;
            continue;
        }

        // A chunk of up to 32 windows, its escapes listed first. Tokens
        // taken start before limit, so each is read whole within the chunk.
        size_t chunk = Min(ChunkBytes, Min(inputLeft - WindowBytes, outputLeft - OutputMargin)) & ~(WindowBytes - 1);
        alignas(64) uint16_t positions[ChunkBytes + WindowBytes];
        size_t limit = chunk - 8;
        // The list ends at the escapes in the last 8 bytes: a 0 there is
        // taken for a byte of the token before, so the walk tests one bound
        // per escape.
        size_t taken = Window::ListEscapes(in, chunk, escape, positions) -
                       CountBits(Window::EscapeMask(in + chunk - WindowBytes, escape) >> 56);
        positions[taken] = 0;
        const uintptr_t chunkRoomLimit = windowRoomLimit - chunk;
        size_t done = 0;  // input used, from in
        // Literals and escaped escapes add at most chunk bytes of output, so
        // references keep that much room besides the margin.
        for (size_t i = 0; taken != 0; i++) {
            size_t at = positions[i];
            if (at < done) [[unlikely]] {
                if (i == taken) {
                    break;
                }
                continue;  // a byte of the token before
            }
            size_t literals = at - done;
            Window::CopyLiterals(out, in + done, literals);
            if (literals > WindowBytes) [[unlikely]] {
                for (size_t moved = WindowBytes; moved < literals; moved += WindowBytes) {
                    Window::CopyLiterals(out + moved, in + done + moved, WindowBytes);
                }
            }
            out += literals;
            size_t tokenBytes;
            Written written = WriteToken(LoadU64(in + at), escape, outStart, outEnd, out, chunkRoomLimit, tokenBytes);
            done = at + tokenBytes;
            if (written != Written::Token) [[unlikely]] {
                if (written == Written::Malformed) {
                    return -1;
                }
                goto chunkDone;
            }
        }
        if (done < limit) {
            for (size_t moved = 0; moved < limit - done; moved += WindowBytes) {
                Window::CopyLiterals(out + moved, in + done + moved, WindowBytes);
            }
            out += limit - done;
            done = limit;
        }
    chunkDone:
        in += done;
    }

    while (in < inEnd) {
        if (*in != escape) {
            if (out == outEnd) {
                return -1;
            }
            *out++ = *in++;
            continue;
        }
        if (inEnd - in < 2) {
            return -1;
        }
        uint8_t code = in[1];
        if (code == escape) {
            if (out == outEnd) {
                return -1;
            }
            *out++ = escape;
            in += 2;
            continue;
        }
        uint32_t t = code - (code > escape);
        uint32_t distanceBytes = (t & 3) + 1;
        uint32_t hasExtra = (t >> 2) & 1;
        if (distanceBytes == 4 || static_cast<size_t>(inEnd - in) < 2 + hasExtra + distanceBytes) {
            return -1;
        }
        size_t length = (t >> 3) + 4 + (hasExtra ? static_cast<size_t>(in[2]) * 32 : 0);
        size_t distance = 0;
        for (uint32_t i = 0; i < distanceBytes; i++) {
            distance |= static_cast<size_t>(in[2 + hasExtra + i]) << (8 * i);
        }
        distance += 1;
        in += 2 + hasExtra + distanceBytes;
        if (distance > static_cast<size_t>(out - outStart) || length > static_cast<size_t>(outEnd - out)) {
            return -1;
        }
        CopyMatchExact(out, distance, length);
        out += length;
    }
    return out - outStart;
}

}  // namespace
}  // namespace archive_decode
