// The token loop built for CPUs with AVX2 (this file alone is compiled for
// them; decode.cpp calls it only where the CPU has them). A window of
// literals holding escaped pairs is written in two 32-byte stores, the bytes
// past each pair's first byte blended in from one byte further on.
#include <immintrin.h>

#include "archive/decode_tokens.h"

namespace archive_decode {
namespace {

__m256i Load(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

void Store(uint8_t* p, __m256i bytes)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), bytes);
}

uint64_t Matches(__m256i low, __m256i high, __m256i escapes)
{
    uint32_t lowMask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, escapes)));
    uint32_t highMask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, escapes)));
    return lowMask | uint64_t {highMask} << 32;
}

struct Avx2Window {
    static uint64_t EscapeMask(const uint8_t* in, uint8_t escape)
    {
        return Matches(Load(in), Load(in + 32), _mm256_set1_epi8(static_cast<char>(escape)));
    }

    static bool TakeLiterals(const uint8_t*& in, uint8_t*& out, uint8_t escape, size_t windows)
    {
        __m256i escapes = _mm256_set1_epi8(static_cast<char>(escape));
        for (const uint8_t* inLimit = in + windows * WindowBytes; in != inLimit;) {
            __m256i low = Load(in), high = Load(in + 32);
            __m256i lowEscapes = _mm256_cmpeq_epi8(low, escapes), highEscapes = _mm256_cmpeq_epi8(high, escapes);
            if (_mm256_testz_si256(_mm256_or_si256(lowEscapes, highEscapes), _mm256_set1_epi8(-1))) {
                // Most windows of data that does not compress: the branch
                // costs less than the blends.
                Store(out, low);
                Store(out + 32, high);
                in += WindowBytes;
                out += WindowBytes;
                continue;
            }
            uint64_t found = static_cast<uint32_t>(_mm256_movemask_epi8(lowEscapes)) |
                             uint64_t {static_cast<uint32_t>(_mm256_movemask_epi8(highEscapes))} << 32;
            // Escaped pairs only (runs of exactly two escapes that end
            // inside the window), or left to the token walks. Past the
            // k-th pair's first byte, the bytes come from k + 1 further on.
            uint64_t firsts = found & ~(found << 1);
            if ((found & (found << 1)) != firsts << 1 || (found >> 63) != 0) {
                return false;
            }
            size_t skipped = 0;
            for (uint64_t pairs = firsts; pairs != 0; pairs = _blsr_u64(pairs)) {
                const uint8_t* select = PastFirst + 63 - (_tzcnt_u64(pairs) - skipped);
                skipped++;
                low = _mm256_blendv_epi8(low, Load(in + skipped), Load(select));
                high = _mm256_blendv_epi8(high, Load(in + skipped + 32), Load(select + 32));
            }
            Store(out, low);
            Store(out + 32, high);
            in += WindowBytes;
            out += WindowBytes - skipped;
        }
        return true;
    }

    static size_t ListEscapes(const uint8_t* in, size_t bytes, uint8_t escape, uint16_t* positions)
    {
        // Eight positions at a time from the table, without a branch on how
        // many there are; unrolled, so that each group's shift and offset
        // are constants.
        __m256i escapes = _mm256_set1_epi8(static_cast<char>(escape));
        size_t count = 0;
        for (size_t at = 0; at < bytes; at += WindowBytes) {
            uint8_t groups[8];
            uint64_t found = Matches(Load(in + at), Load(in + at + 32), escapes);
            // Held in memory, so that each group is one byte load rather
            // than a copy, a shift and a zero extension of the mask.
            memcpy(groups, &found, 8);
            asm(""
                : "+m"(groups));
            __m128i base = _mm_set1_epi16(static_cast<short>(at));
#pragma GCC unroll 8
            for (unsigned group = 0; group < 8; group++) {
                unsigned bits = groups[group];
                __m128i bitPositions = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(SetBits.byByte[bits]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(positions + count),
                                 _mm_add_epi16(_mm_cvtepu8_epi16(bitPositions), base));
                base = _mm_add_epi16(base, _mm_set1_epi16(8));
                count += CountBits(bits);
            }
        }
        return count;
    }

    static void CopyLiterals(uint8_t* out, const uint8_t* in, size_t)
    {
        // Both halves, without a branch on the count.
        Store(out, Load(in));
        Store(out + 32, Load(in + 32));
    }
};

}  // namespace

int64_t DecodeTokensAvx2(const uint8_t* in, const uint8_t* inEnd, uint8_t escape, uint8_t* outStart,
                         uint8_t* outEnd) noexcept
{
    return DecodeTokensWith<Avx2Window>(in, inEnd, escape, outStart, outEnd);
}

}  // namespace archive_decode
