// Runs a fuzz entry point without libFuzzer, as a test: the seeds the target builds in (where it
// defines TaldoFuzzBuiltInSeeds), every file of the folders and every file named on the command
// line (the seed corpus with the inputs that fuzzing found), then TALDO_FUZZ_RUNS (default 300)
// pseudo-random variations of them. A finding aborts the program.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
__attribute__((weak)) std::vector<std::string> TaldoFuzzBuiltInSeeds();

namespace {

uint64_t state = 0x9E3779B97F4A7C15ull;
uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files of the arguments, folders walked in name order.
std::vector<std::string> Inputs(int argc, char** argv) {
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (!std::filesystem::is_directory(path)) {
            if (!std::filesystem::is_regular_file(path)) {
                std::fprintf(stderr, "no seed file or folder: %s\n", argv[i]);
                std::exit(2);
            }
            inputs.push_back(ReadFile(path));
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) inputs.push_back(ReadFile(file));
    }
    return inputs;
}

// Bit flips, random bytes, cuts, inserted runs, deletions and pieces of another input.
std::string Mutate(std::string input, const std::vector<std::string>& all) {
    const int steps = 1 + static_cast<int>(Next() % 6);
    for (int i = 0; i < steps; ++i) {
        const size_t at = input.empty() ? 0 : Next() % input.size();
        switch (Next() % 7) {
            case 0:
                if (!input.empty()) input[at] = static_cast<char>(input[at] ^ (1 << (Next() % 8)));
                break;
            case 1:
                if (!input.empty()) input[at] = static_cast<char>(Next());
                break;
            case 2:
                input.resize(at + (input.size() - at) * (Next() % 4) / 4);
                break;
            case 3:
                input.insert(at, 1 + Next() % 32, static_cast<char>(Next()));
                break;
            case 4:
                if (!input.empty()) input.erase(at, 1 + Next() % 8);
                break;
            case 5:
                input.insert(at, 1, "\"\\,;=[]\r\n\0#:./\x02"[Next() % 16]);
                break;
            default: {
                const std::string& other = all[Next() % all.size()];
                if (other.empty()) break;
                const size_t from = Next() % other.size();
                input.insert(at, other, from, 1 + Next() % 64);
                break;
            }
        }
    }
    return input;
}

void Run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> inputs;
    if (TaldoFuzzBuiltInSeeds) inputs = TaldoFuzzBuiltInSeeds();
    for (std::string& input : Inputs(argc, argv)) inputs.push_back(std::move(input));
    if (inputs.empty()) inputs.emplace_back();
    for (const auto& input : inputs) Run(input);
    const char* count = std::getenv("TALDO_FUZZ_RUNS");
    const long runs = count ? std::atol(count) : 300;
    for (long i = 0; i < runs; ++i) Run(Mutate(inputs[Next() % inputs.size()], inputs));
    std::printf("%zu seeds and %ld variations run\n", inputs.size(), runs);
    return 0;
}
