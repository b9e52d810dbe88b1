// The main of a fuzz target outside libFuzzer: runs the target once on the empty input, then once
// on each file named and on each file of each folder named, in name order. The test suite builds
// every target so with its usual compiler and sanitizers and replays the target's seeds, so a
// target that no longer builds, or that a seed crashes, fails a test without a fuzzing run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(int argc, char** argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path named(argv[i]);
        if (!fs::is_directory(named)) {
            inputs.push_back(named);
            continue;
        }
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(named))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        inputs.insert(inputs.end(), files.begin(), files.end());
    }
    return inputs;
}

} // namespace

int main(int argc, char** argv)
{
    std::string current = "the empty input";
    try {
        LLVMFuzzerTestOneInput(nullptr, 0);
        const std::vector<fs::path> inputs = Inputs(argc, argv);
        for (const fs::path& input : inputs) {
            current = input.string();
            // Named before it runs: a crash's report follows the name of its input.
            std::cerr << current << "\n";
            std::ifstream file(input, std::ios::binary);
            if (!file) {
                std::cerr << current << ": cannot be read\n";
                return 1;
            }
            // A block of the input's own size, so that the sanitizers see a read past its end.
            const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(data.data(), data.size());
        }
        std::cout << "Replayed the empty input and " << inputs.size() << " inputs\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << current << ": uncaught exception: " << e.what() << "\n";
        return 1;
    }
}
