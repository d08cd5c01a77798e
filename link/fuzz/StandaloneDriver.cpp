// Runs the fuzz entry point without libFuzzer: the files given on the command line, or a fixed
// seed corpus and a bounded number of pseudo-random variations of it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/ASYN.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::string Frame(bool isLong, uint8_t command, uint8_t sequence, const std::string& payload) {
    std::string body;
    body += static_cast<char>(command);
    body += static_cast<char>(sequence);
    body += payload;
    const uint16_t check = KommChecksum(body.data(), static_cast<int>(body.size()));
    std::string f = "\x02\x01";
    if (isLong) {
        f += '\xFF';
        f += static_cast<char>(body.size() & 0xFF);
        f += static_cast<char>(body.size() >> 8);
        f += body;
        f += static_cast<char>(check & 0xFF);
        f += static_cast<char>(check >> 8);
    } else {
        f += static_cast<char>(body.size());
        f += body;
        f += static_cast<char>(check >> 8);
        f += static_cast<char>(check & 0xFF);
    }
    return f;
}

std::string Seeded(uint8_t selector, uint8_t sequence, const std::string& line) {
    return std::string{static_cast<char>(selector), static_cast<char>(sequence)} + line;
}

std::vector<std::string> Seeds() {
    const std::string entry = std::string(
        "\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x00"
        "A.VX",
        18);
    return {
        Seeded(0, 1,
               Frame(false, 24, 1,
                     std::string("\x12\x00"
                                 "02:00:00:12:AB:CD\x00\x61\x01",
                                 22))),
        Seeded(0, 1,
               Frame(true, 24, 1,
                     std::string("\x03\x00"
                                 "ID\x00",
                                 5))),
        Seeded(0, 2, Frame(false, 12, 2, entry)),
        Seeded(0, 2,
               Frame(true, 16, 2,
                     std::string("\x05\x00"
                                 "hallo",
                                 7))),
        Seeded(0, 3, "noise" + Frame(false, 0, 3, "")),
        Seeded(0, 1,
               std::string("\x02"
                           "at",
                           3)),
        Seeded(0, 1, std::string("\x02\x01\xFF\xFF\x0F", 5) + std::string(1500, '\x02')),
        Seeded(0, 1, std::string("\x02\x01\x01\x18\x01\x00\x00", 7)),
        Seeded(0x30, 1, Frame(false, 24, 1, "abcdef")),
        // Fed in chunks of 2 and of 40 bytes.
        Seeded(0x05, 1, "noise" + Frame(true, 16, 1, std::string(300, 'p'))),
        Seeded(0x9C, 1, std::string(990, 'g') + Frame(false, 16, 1, std::string(200, 'q'))),
        Seeded(0, 1, std::string(1200, 'g')),
        Seeded(2, 0,
               std::string("\x12\x34\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00\x01"
                           "a\x00\x00\x01\x00\x01"
                           "\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x10\x00\x04\x0A\x00\x00\x07",
                           35)),
        Seeded(
            3, 0,
            std::string(
                "\x24\x00\x00\x00\x1C\x00\x02\x00\x01\x00\x00\x00\x00\x00\x00\x00"
                "\x02\x00\x00\x00\x03\x00\x00\x00\x02\x00\x00\x00\x08\x00\x01\x00\x0A\x00\x00\x01",
                36)),
    };
}

uint64_t state = 0x9E3779B97F4A7C15ull;
uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

std::string Mutate(std::string input) {
    const int steps = 1 + static_cast<int>(Next() % 6);
    for (int i = 0; i < steps; ++i) {
        const size_t at = input.empty() ? 0 : Next() % input.size();
        switch (Next() % 6) {
            case 0:
                if (!input.empty()) input[at] = static_cast<char>(input[at] ^ (1 << (Next() % 8)));
                break;
            case 1:
                if (!input.empty()) input[at] = static_cast<char>(Next());
                break;
            case 2:
                input.resize(at);
                break;
            case 3:
                input.insert(at, 1 + Next() % 32, static_cast<char>(Next()));
                break;
            case 4:
                if (!input.empty()) input.erase(at, 1 + Next() % 8);
                break;
            default:
                if (input.size() > 2) input[2 + Next() % (input.size() - 2)] = '\x02';
                break;
        }
    }
    return input;
}

void Run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream in(argv[i], std::ios::binary);
            Run(std::string(std::istreambuf_iterator<char>(in), {}));
        }
        return 0;
    }
    const auto seeds = Seeds();
    for (const auto& seed : seeds) Run(seed);
    const char* count = std::getenv("TALDO_FUZZ_RUNS");
    const long runs = count ? std::atol(count) : 50000;
    for (long i = 0; i < runs; ++i) Run(Mutate(seeds[Next() % seeds.size()]));
    std::printf("%zu seeds and %ld variations run\n", seeds.size(), runs);
    return 0;
}
