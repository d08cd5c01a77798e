#include "link/KommChecksum.h"

uint16_t KommChecksum(const char* data, int length) {
    unsigned value = 0;
    for (int i = 0; i < length; ++i) {
        // Without a branch on bit 15: it is as good as random in file data.
        const unsigned feedback = (0u - (value >> 15)) & 0x8005u;
        const unsigned shifted = (value << 1) & 0xFFFFu;
        value =
            ((shifted & 0xFF00u) | ((shifted + static_cast<uint8_t>(data[i])) & 0xFFu)) ^ feedback;
    }
    return static_cast<uint16_t>(value);
}
