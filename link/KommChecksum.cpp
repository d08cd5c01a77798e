#include "link/KommChecksum.h"

uint16_t KommChecksum(const char* data, int length) {
    uint16_t value = 0;
    for (int i = 0; i < length; ++i) {
        const bool high = value & 0x8000;
        value = static_cast<uint16_t>(value << 1);
        value = static_cast<uint16_t>((value & 0xFF00) |
                                      ((value + static_cast<uint8_t>(data[i])) & 0xFF));
        if (high) value ^= 0x8005;
    }
    return value;
}
