// The builds of the block decoder's token loop, one per instruction set
// (decode.cpp, decode_avx2.cpp, decode_avx512.cpp), for the dispatch in
// decode.cpp and for tests and benchmarks that run each build by name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archive_decode {

// Decodes tokens [in, inEnd) into [outStart, outEnd). Returns the number of
// bytes written, or -1 at a token that is cut short, uses t & 3 == 3, reaches
// before outStart or would write past outEnd.
using DecodeTokensFunction = int64_t (*)(const uint8_t* in, const uint8_t* inEnd, uint8_t escape,
                                         uint8_t* outStart, uint8_t* outEnd);

// Any CPU; SSE2 on x86-64.
int64_t DecodeTokensPortable(const uint8_t* in, const uint8_t* inEnd, uint8_t escape, uint8_t* outStart,
                             uint8_t* outEnd) noexcept;
#if defined(TORVALEN_DECODE_AVX2)
// CPUs with AVX2, BMI1, BMI2 and POPCNT only.
int64_t DecodeTokensAvx2(const uint8_t* in, const uint8_t* inEnd, uint8_t escape, uint8_t* outStart,
                         uint8_t* outEnd) noexcept;
#endif
#if defined(TORVALEN_DECODE_AVX512)
// CPUs with AVX-512 BW and VBMI2, BMI1, BMI2 and POPCNT only.
int64_t DecodeTokensAvx512(const uint8_t* in, const uint8_t* inEnd, uint8_t escape, uint8_t* outStart,
                           uint8_t* outEnd) noexcept;
#endif

struct DecoderBuild {
    const char* name;  // "AVX-512", "AVX2" or "portable"
    DecodeTokensFunction decode;
};
// The builds of the token loop this CPU runs, widest first. Returns how many
// there are.
int UsableDecoderBuilds(const DecoderBuild** builds) noexcept;
// The build ArchiveDecode and ArchiveDecodeChecked use: the first usable one.
const DecoderBuild& ChosenDecoderBuild() noexcept;

}  // namespace archive_decode
