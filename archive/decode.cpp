// Block decoder: ArchiveDecode and ArchiveDecodeChecked over the token loop
// of decode_tokens.h, built here for any CPU (SSE2 on x86-64), in
// decode_avx2.cpp for CPUs with AVX2 and in decode_avx512.cpp for CPUs with
// AVX-512; the first call picks the widest the CPU runs.
#include "archive/decode_tokens.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archive/archive.h"
#include "archive/records.h"

namespace archive_decode {
namespace {

// Header bytes read below: decodedSize as a 32-bit load at 0, blockSize (header included) at 4,
// and the escape byte at 8; tokens start right after.
constexpr size_t BlockHeaderSize = 9;

// The Window operations DecodeTokensWith needs, built with SSE2 where the compiler targets it and
// in plain C++ otherwise.
struct PortableWindow {
#if defined(__SSE2__)
    // Four 16-byte compares, each giving a 16-bit movemask. quarter widens to 64 bits before the
    // shifts, so byte k of the window lands on bit k, and the shifts by 32 and 48 are defined.
    static uint64_t EscapeMask(const uint8_t* in, uint8_t escape)
    {
        __m128i escapes = _mm_set1_epi8(static_cast<char>(escape));
        auto quarter = [&](int part) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * part));
            return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escapes))));
        };
        return quarter(0) | quarter(1) << 16 | quarter(2) << 32 | quarter(3) << 48;
    }
#else
    // One bit per byte, bit k set when in[k] is the escape.
    static uint64_t EscapeMask(const uint8_t* in, uint8_t escape)
    {
        uint64_t mask = 0;
        for (size_t k = 0; k < WindowBytes; k++) {
            mask |= static_cast<uint64_t>(in[k] == escape) << k;
        }
        return mask;
    }
#endif

#if defined(__SSE2__)
    static __m128i Load(const uint8_t* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }

    static void Store(uint8_t* p, __m128i bytes)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
    }

    // Example: escapes at 5 and 6 give firsts = bit 5 and mask & mask << 1 = bit 6 = firsts << 1,
    // so the window is accepted. Escapes at 5, 6 and 7 give bits 6 and 7 against bit 6, and a lone
    // escape at 5 gives 0 against bit 6; both are refused. So is any escape at bit 63, whose pair
    // could cross into the next window.
    static bool TakeLiterals(const uint8_t*& in, uint8_t*& out, uint8_t escape, size_t windows)
    {
        __m128i escapes = _mm_set1_epi8(static_cast<char>(escape));
        for (const uint8_t* inLimit = in + windows * WindowBytes; in != inLimit;) {
            __m128i part0 = Load(in), part1 = Load(in + 16), part2 = Load(in + 32), part3 = Load(in + 48);
            __m128i found0 = _mm_cmpeq_epi8(part0, escapes), found1 = _mm_cmpeq_epi8(part1, escapes);
            __m128i found2 = _mm_cmpeq_epi8(part2, escapes), found3 = _mm_cmpeq_epi8(part3, escapes);
            __m128i any = _mm_or_si128(_mm_or_si128(found0, found1), _mm_or_si128(found2, found3));
            Store(out, part0);
            Store(out + 16, part1);
            Store(out + 32, part2);
            Store(out + 48, part3);
            if (_mm_movemask_epi8(any) == 0) {
                in += WindowBytes;
                out += WindowBytes;
                continue;
            }
            // Escaped pairs only (runs of exactly two escapes that end
            // inside the window), or left to the token walks. The window went
            // out whole; what follows each pair is moved down over the
            // pair's second byte.
            uint64_t mask = static_cast<uint32_t>(_mm_movemask_epi8(found0) | _mm_movemask_epi8(found1) << 16) |
                            uint64_t {static_cast<uint32_t>(_mm_movemask_epi8(found2) |
                                                            _mm_movemask_epi8(found3) << 16)}
                                << 32;
            uint64_t firsts = mask & ~(mask << 1);
            if ((mask & (mask << 1)) != firsts << 1 || (mask >> 63) != 0) {
                return false;
            }
            size_t skipped = 0;
            for (uint64_t pairs = firsts; pairs != 0; pairs &= pairs - 1) {
                size_t first = LowestBit(pairs);
                // skipped counts the bytes already squeezed out ahead of this pair. Example: pairs
                // at 5 and 20. The first pair copies in+7 to out+6; the second copies in+22 to
                // out+20, dropping input byte 21. Each copy reaches up to 64 bytes past its start,
                // inside the two windows of room TakeLiterals is given.
                memcpy(out + first + 1 - skipped, in + first + 2, WindowBytes);
                skipped++;
            }
            in += WindowBytes;
            out += WindowBytes - skipped;
        }
        return true;
    }
#else
    // Without vector compares, one escaped pair per window at most. found ^ lowest * 3 is zero
    // only when found is exactly bits i and i + 1. Example: bits 10 and 11 give second = 11, and
    // out[11..] takes in[12..].
    static bool TakeLiterals(const uint8_t*& in, uint8_t*& out, uint8_t escape, size_t windows)
    {
        for (; windows > 0; windows--) {
            uint64_t found = EscapeMask(in, escape);
            if (found == 0) {
                memcpy(out, in, WindowBytes);
                in += WindowBytes;
                out += WindowBytes;
                continue;
            }
            // One escaped pair, inside the window: the window goes out whole,
            // then what follows the pair's second byte is moved one place
            // down over it.
            uint64_t lowest = found & (0 - found);
            if (((found ^ lowest * 3) | (found >> 63)) != 0) {
                return false;
            }
            size_t second = LowestBit(found) + 1;
            memcpy(out, in, WindowBytes);
            memcpy(out + second, in + second + 1, WindowBytes);
            in += WindowBytes;
            out += WindowBytes - 1;
        }
        return true;
    }
#endif

#if defined(__SSE2__)
    // A refusal leaves in and out at the refused window, though its bytes have already been
    // stored; the token walk overwrites them.
    static size_t ListEscapes(const uint8_t* in, size_t bytes, uint8_t escape, uint16_t* positions)
    {
        // Eight positions at a time from the table, without a branch on how
        // many there are; unrolled, so that each group's shift and offset
        // are constants.
        size_t count = 0;
        // Each group stores eight entries whatever its count. count grows only by the real number,
        // so the next group overwrites the extras. Example: at = 64, group 1, bits 0b101 give base
        // 72 and entries 72 and 74, with count += 2.
        for (size_t at = 0; at < bytes; at += WindowBytes) {
            uint64_t found = EscapeMask(in + at, escape);
            __m128i base = _mm_set1_epi16(static_cast<short>(at));
#pragma GCC unroll 8
            for (unsigned group = 0; group < 8; group++) {
                unsigned bits = (found >> (8 * group)) & 0xFF;
                __m128i bitPositions = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(SetBits.byByte[bits]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(positions + count),
                                 _mm_add_epi16(_mm_unpacklo_epi8(bitPositions, _mm_setzero_si128()), base));
                base = _mm_add_epi16(base, _mm_set1_epi16(8));
                count += SetBits.count[bits];
            }
        }
        return count;
    }
#else
    static size_t ListEscapes(const uint8_t* in, size_t bytes, uint8_t escape, uint16_t* positions)
    {
        size_t count = 0;
        for (size_t at = 0; at < bytes; at += WindowBytes) {
            for (uint64_t found = EscapeMask(in + at, escape); found != 0; found &= found - 1) {
                positions[count++] = static_cast<uint16_t>(at + LowestBit(found));
            }
        }
        return count;
    }
#endif

    // Copies 32 bytes even when count is 0, and 64 when count passes 32; the caller's output
    // margin takes the overshoot.
    static void CopyLiterals(uint8_t* out, const uint8_t* in, size_t count)
    {
        memcpy(out, in, 32);
        if (count > 32) {
            memcpy(out + 32, in + 32, 32);
        }
    }
};

// The pointer to the chosen build is looked up on each call; the choice itself is made once, on
// the first call.
int64_t DecodeTokens(const uint8_t* in, const uint8_t* inEnd, uint8_t escape, uint8_t* outStart, uint8_t* outEnd)
{
    return ChosenDecoderBuild().decode(in, inEnd, escape, outStart, outEnd);
}

}  // namespace

int64_t DecodeTokensPortable(const uint8_t* in, const uint8_t* inEnd, uint8_t escape, uint8_t* outStart,
                             uint8_t* outEnd) noexcept
{
    return DecodeTokensWith<PortableWindow>(in, inEnd, escape, outStart, outEnd);
}

// all and runs list the same builds in the same order, widest first. Portable's entry is always
// true, so the search stops. Example: both wide builds compiled on a CPU with AVX2 only gives runs
// {false, true, true}, first = 1, and a return of 2.
int UsableDecoderBuilds(const DecoderBuild** builds) noexcept
{
    static const DecoderBuild all[] = {
#if defined(TORVALEN_DECODE_AVX512)
        {"AVX-512", DecodeTokensAvx512},
#endif
#if defined(TORVALEN_DECODE_AVX2)
        {"AVX2", DecodeTokensAvx2},
#endif
        {"portable", DecodeTokensPortable},
    };
#if defined(TORVALEN_DECODE_AVX2) || defined(TORVALEN_DECODE_AVX512)
    // Must run before the __builtin_cpu_supports queries.
    __builtin_cpu_init();
    bool bitOperations =
        __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#endif
    const bool runs[] = {
#if defined(TORVALEN_DECODE_AVX512)
        bitOperations && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2"),
#endif
#if defined(TORVALEN_DECODE_AVX2)
        bitOperations && __builtin_cpu_supports("avx2"),
#endif
        true,
    };
    int first = 0;
    while (!runs[first]) {
        first++;
    }
    *builds = all + first;
    return static_cast<int>(sizeof all / sizeof all[0]) - first;
}

const DecoderBuild& ChosenDecoderBuild() noexcept
{
    // A function-local static, so the build is picked once, and its initialization is thread-safe
    // under C++11.
    static const DecoderBuild* const chosen = [] {
        const DecoderBuild* builds;
        UsableDecoderBuilds(&builds);
        return builds;
    }();
    return *chosen;
}

}  // namespace archive_decode

using namespace archive_decode;

// Reads the header with no bounds checks, and ignores how many bytes the tokens wrote. A null
// destination, or a block with no tokens, only reports the decoded size.
uint32_t ArchiveDecode(const void* block, void* destination)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    uint32_t decodedSize = LoadU32(bytes);
    uint32_t blockSize = LoadU32(bytes + 4);
    if (destination == nullptr || blockSize <= BlockHeaderSize) {
        return decodedSize;
    }
    uint8_t* out = static_cast<uint8_t*>(destination);
    DecodeTokens(bytes + BlockHeaderSize, bytes + blockSize, bytes[8], out, out + decodedSize);
    return decodedSize;
}

// Example: 13 block bytes leave 4 token bytes, bounding the output at 8195.
uint64_t ArchiveDecodeBound(size_t blockBytes)
{
    // No token yields more per byte than a four-byte reference with the
    // extra length byte: 8195 bytes.
    constexpr uint64_t MostPerFourBytes = 8195;
    if (blockBytes <= BlockHeaderSize) {
        return 0;
    }
    return uint64_t {blockBytes - BlockHeaderSize} * MostPerFourBytes / 4;
}

// 0 only when the tokens produce exactly decodedSize bytes; -1 for any malformed token, short
// output or bad header.
int ArchiveDecodeChecked(const void* block, size_t blockBytes, void* destination, size_t destinationBytes)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    if (block == nullptr || blockBytes < BlockHeaderSize) {
        return -1;
    }
    uint32_t decodedSize = LoadU32(bytes);
    uint32_t blockSize = LoadU32(bytes + 4);
    // blockSize must fit in the bytes given, so the tokens never read past the buffer. A blockSize
    // of exactly 9 means no tokens, which succeeds only when decodedSize is 0.
    if (blockSize < BlockHeaderSize || blockSize > blockBytes || decodedSize > destinationBytes) {
        return -1;
    }
    // A null destination is accepted only for an empty decode, where nothing is written.
    if (decodedSize > 0 && destination == nullptr) {
        return -1;
    }
    uint8_t* out = static_cast<uint8_t*>(destination);
    int64_t written = DecodeTokens(bytes + BlockHeaderSize, bytes + blockSize, bytes[8], out, out + decodedSize);
    return written == static_cast<int64_t>(decodedSize) ? 0 : -1;
}
