// The frame fuzzer's built-in seeds for the test driver (testing/fuzz/StandaloneDriver.cpp):
// replies of every kind, with noise before them, cut short, in chunks, and DNS and neighbour
// messages.
#include <cstdint>
#include <string>
#include <vector>

#include "link/ASYN.h"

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

}  // namespace

// The driver's seeds: frames of every kind the link reads, cut, noisy and with other checks.
std::vector<std::string> TaldoFuzzBuiltInSeeds() {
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
