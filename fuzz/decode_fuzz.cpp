// Compressed blocks: the input is decoded as a block by the checked decoder
// (which must refuse or succeed without touching memory it was not given)
// and by the fast one, which must agree, and its tokens by every build of
// the token loop the CPU runs, which must agree with each other; then the
// input is encoded as data and must decode back to itself.
#include <algorithm>

#include "archive/decode_builds.h"
#include "archive/records.h"
#include "fuzz/fuzz_support.h"
#include "tools/archive_writer.h"

namespace {

constexpr uint32_t MaxDecoded = 1u << 18;  // larger claims only cost time: skipped

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= EncoderBlockHeaderSize) {
        uint32_t decodedSize = LoadU32(data), blockSize = LoadU32(data + 4);
        if (decodedSize <= MaxDecoded) {
            // Exactly decodedSize bytes, so the sanitizer sees any write past them.
            std::vector<uint8_t> checked(decodedSize);
            int result = ArchiveDecodeChecked(data, size, checked.data(), checked.size());
            if (blockSize >= EncoderBlockHeaderSize && blockSize <= size) {
                std::vector<uint8_t> fast(decodedSize);
                FUZZ_CHECK(ArchiveDecode(data, fast.data()) == decodedSize);
                if (result == 0) {
                    FUZZ_CHECK(fast == checked);
                }
            }
            FUZZ_CHECK(ArchiveDecode(data, nullptr) == decodedSize);

            const archive_decode::DecoderBuild* builds;
            int buildCount = archive_decode::UsableDecoderBuilds(&builds);
            std::vector<uint8_t> first, other;
            int64_t firstResult = 0;
            for (int b = 0; b < buildCount; b++) {
                std::vector<uint8_t>& out = b == 0 ? first : other;
                out.assign(decodedSize, 0);
                int64_t got = builds[b].decode(data + EncoderBlockHeaderSize, data + size, data[8], out.data(),
                                               out.data() + out.size());
                if (b == 0) {
                    firstResult = got;
                    continue;
                }
                FUZZ_CHECK(got == firstResult);
                if (got > 0) {
                    FUZZ_CHECK(std::equal(first.begin(), first.begin() + got, other.begin()));
                }
            }
        }
    }

    std::vector<uint8_t> block = ArchiveEncode(data, size);
    FUZZ_CHECK(block.size() <= ArchiveEncodeBound(size) && LoadU32(block.data() + 4) == block.size());
    std::vector<uint8_t> decoded(size);
    FUZZ_CHECK(ArchiveDecodeChecked(block.data(), block.size(), decoded.data(), decoded.size()) == 0);
    FUZZ_CHECK(std::equal(decoded.begin(), decoded.end(), data));
    return 0;
}
