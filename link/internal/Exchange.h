// The exchange that the terminal commands use: KommExchangeRetry with a reply buffer of
// KommFrameBufferSize bytes, but a reply frame that arrives whole in one read of the line is
// checked where the line holds it instead of being copied into the buffer.
// Raises what KommExchangeRetry raises. Thread: the connection's owner.
#pragma once

#include <cstdint>

#include "link/ASYN.h"

namespace link_internal {

// The reply frame, null on failure (the status tells why). It lies in the line's read-ahead,
// valid until the line's next operation, or in buffer (not cleared).
const uint8_t* CommandExchange(TKommConnection& conn, int command, const void* payload, int length,
                               uint8_t* buffer, int retries);

}  // namespace link_internal
