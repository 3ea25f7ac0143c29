// Replays and best-score files: the input is read as it is and, so that the
// fuzzer gets past the checksum to the fields and key runs behind it, again
// with its last four bytes made its checksum. Whatever is read whole must be
// written back to the very same bytes: one run, one file.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "game/replay_format.h"

static void ReadAndWriteBack(const uint8_t* data, size_t size)
{
    static Replay replay;
    if (DecodeReplay(data, size, &replay) == KeptFileError::None) {
        const std::vector<uint8_t> again = EncodeReplay(replay);
        FUZZ_CHECK(again.size() == size && std::memcmp(again.data(), data, size) == 0);
    }
    uint32_t score = 0;
    if (DecodeBestScore(data, size, &score) == KeptFileError::None) {
        const std::vector<uint8_t> again = EncodeBestScore(score);
        FUZZ_CHECK(again.size() == size && std::memcmp(again.data(), data, size) == 0);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadAndWriteBack(data, size);
    if (size >= 4 && size <= ReplayMaxBytes) {
        std::vector<uint8_t> sealed(data, data + size);
        const uint32_t checksum = KeptFileChecksum(sealed.data(), size - 4);
        for (int i = 0; i < 4; ++i) {
            sealed[size - 4 + i] = uint8_t(checksum >> (8 * i));
        }
        ReadAndWriteBack(sealed.data(), size);
    }
    return 0;
}
