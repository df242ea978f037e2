// Runs a fuzz entry over every file of the given folders or files, without a fuzzer, so the
// corpus is checked by the ordinary build and test run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static void runOne(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

int main(int argc, char** argv) {
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        if (fs::is_directory(arg)) {
            for (const auto& entry : fs::recursive_directory_iterator(arg))
                if (entry.is_regular_file()) {
                    runOne(entry.path());
                    ++files;
                }
        } else if (fs::is_regular_file(arg)) {
            runOne(arg);
            ++files;
        }
    }
    std::printf("replayed %d inputs\n", files);
    // An empty corpus means the folder moved: that should not pass quietly.
    return files > 0 ? 0 : 1;
}
