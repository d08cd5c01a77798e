#include "link/KommChecksum.h"

// The value's two bytes apart. The low byte takes each data byte and, when bit 15 was set, 0x05.
// Bits 8 to 14 are the low byte's bit 7 of the last seven steps, and bit 15 gathers them by XOR
// as they leave bit 14: so bit 15 for the next eight steps follows from the high byte at their
// start, and what each byte waits for is one addition and one XOR. The low byte is kept without
// its mask inside the groups of eight (its higher bits never reach down).
uint16_t KommChecksum(const char* data, int length) {
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    unsigned low = 0, high = 0;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        // Bit 7 - k: bit 15 before step k of these eight.
        unsigned top = high;
        top ^= top >> 1;
        top ^= top >> 2;
        top ^= top >> 4;
        unsigned before[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            before[k] = low;
            low = (2 * low + p[i + k]) ^ ((top >> (7 - k) & 1u) * 5u);
        }
        high = (((before[0] >> 7) ^ top) & 1u) << 7;
#pragma GCC unroll 8
        for (int k = 1; k < 8; ++k) high |= (before[k] >> 7 & 1u) << (7 - k);
    }
    low &= 0xFFu;
    for (; i < length; ++i) {
        const unsigned top = high >> 7;
        high = (((high << 1) | (low >> 7)) & 0xFFu) ^ (top << 7);
        low = (((low << 1) + p[i]) & 0xFFu) ^ (top * 5u);
    }
    return static_cast<uint16_t>(high << 8 | low);
}
