// Runs a fuzz target over saved inputs without libFuzzer, so every build
// replays the committed corpora. Arguments are files or folders of files.
// Inputs are read before the target starts, since a target may change the
// current folder in its start-up.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool ReadInput(const std::filesystem::path& path, std::vector<std::vector<uint8_t>>* inputs)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    inputs->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::vector<std::vector<uint8_t>> inputs;
    for (int i = 1; i < argc; i++) {
        std::error_code error;
        if (fs::is_directory(argv[i], error)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry& entry : fs::directory_iterator(argv[i], error)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                if (!ReadInput(file, &inputs)) {
                    return std::fprintf(stderr, "cannot read %s\n", file.c_str()), 2;
                }
            }
        } else if (!ReadInput(argv[i], &inputs)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
    }
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    for (const std::vector<uint8_t>& input : inputs) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
