// The 16-bit check value of the terminal protocol, over the bytes of a frame from its command
// byte to the end of its payload, and over a TCP message from its id to the end of its data.
// Raises nothing. Thread-safe.
#pragma once

#include <cstdint>

// Each byte: shift the value left by one within 16 bits, add the byte to the low byte without
// carry, and XOR 0x8005 when bit 15 was set before the shift. "abc" gives 0x00AB.
uint16_t KommChecksum(const char* data, int length);
