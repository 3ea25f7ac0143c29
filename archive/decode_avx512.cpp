// The token loop built for CPUs with AVX-512 BW and VBMI2 (this file alone is
// compiled for them; decode.cpp calls it only where the CPU has them). A
// window of literals whose escape bytes all come as escaped pairs is written
// in one store, the second byte of each pair squeezed out.
#include <immintrin.h>

#include "archive/decode_tokens.h"

namespace archive_decode {
namespace {

struct Avx512Window {
    static uint64_t EscapeMask(const uint8_t* in, uint8_t escape)
    {
        return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(in), _mm512_set1_epi8(static_cast<char>(escape)));
    }

    static bool TakeLiterals(const uint8_t*& in, uint8_t*& out, uint8_t escape, size_t windows)
    {
        __m512i escapes = _mm512_set1_epi8(static_cast<char>(escape));
        for (; windows > 0; windows--) {
            // Isolated pairs only: each run of escapes is two long and ends
            // inside the window (a run of three or more, or a lone escape, is
            // a back-reference or needs the token walks' reading).
            __m512i bytes = _mm512_loadu_si512(in);
            uint64_t found = _mm512_cmpeq_epi8_mask(bytes, escapes);
            if (found == 0) {
                // Most windows of data that does not compress: going round
                // the compress instruction is worth the mispredicted branch
                // on the others.
                _mm512_storeu_si512(out, bytes);
                in += WindowBytes;
                out += WindowBytes;
                continue;
            }
            uint64_t seconds = found & (found << 1);
            uint64_t firsts = found & ~(found << 1);
            if (seconds != firsts << 1 || (found >> 63) != 0) {
                return false;
            }
            _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(~seconds, bytes));
            in += WindowBytes;
            out += WindowBytes - CountBits(seconds);
        }
        return true;
    }

    static size_t ListEscapes(const uint8_t* in, size_t bytes, uint8_t escape, uint16_t* positions)
    {
        const __m512i lanes = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                               13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        size_t count = 0;
        for (size_t at = 0; at < bytes; at += WindowBytes) {
            uint64_t found = EscapeMask(in + at, escape);
            __m512i low = _mm512_add_epi16(lanes, _mm512_set1_epi16(static_cast<short>(at)));
            __m512i high = _mm512_add_epi16(low, _mm512_set1_epi16(32));
            uint32_t foundLow = static_cast<uint32_t>(found), foundHigh = static_cast<uint32_t>(found >> 32);
            _mm512_storeu_si512(positions + count, _mm512_maskz_compress_epi16(foundLow, low));
            count += CountBits(foundLow);
            _mm512_storeu_si512(positions + count, _mm512_maskz_compress_epi16(foundHigh, high));
            count += CountBits(foundHigh);
        }
        return count;
    }

    static void CopyLiterals(uint8_t* out, const uint8_t* in, size_t)
    {
        _mm512_storeu_si512(out, _mm512_loadu_si512(in));
    }
};

}  // namespace

int64_t DecodeTokensAvx512(const uint8_t* in, const uint8_t* inEnd, uint8_t escape, uint8_t* outStart,
                           uint8_t* outEnd) noexcept
{
    return DecodeTokensWith<Avx512Window>(in, inEnd, escape, outStart, outEnd);
}

}  // namespace archive_decode
