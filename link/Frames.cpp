// Frames of the terminal protocol: sending, receiving, exchange and retries.
#include <algorithm>
#include <cstring>

#include "link/ASYN.h"
#include "link/internal/Exchange.h"
#include "link/internal/FrameAssembler.h"
#include "link/internal/LineBackend.h"
#include "platform/Clock.h"

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kDevice = 0x01;
constexpr uint8_t kLongMark = 0xFF;
constexpr int64_t kReplyTimeLimitMs = 60000;
constexpr int64_t kRetryPauseMs = 2000;
constexpr int64_t kPauseSliceMs = 50;

bool IsLong(const uint8_t* frame) {
    return frame[2] == kLongMark;
}

// L of a frame whose header is complete (3 bytes short, 5 bytes long).
int LengthField(const uint8_t* frame) {
    return IsLong(frame) ? frame[3] | (frame[4] << 8) : frame[2];
}

int HeaderSize(const uint8_t* frame) {
    return IsLong(frame) ? 5 : 3;
}

}  // namespace

using link_internal::AbortStatus;

int KommFramePayloadLength(const uint8_t* frame) {
    return LengthField(frame) - 2;
}
const uint8_t* KommFramePayload(const uint8_t* frame) {
    return frame + HeaderSize(frame) + 2;
}
uint8_t KommFrameCommand(const uint8_t* frame) {
    return frame[HeaderSize(frame)];
}
uint8_t KommFrameSequence(const uint8_t* frame) {
    return frame[HeaderSize(frame) + 1];
}
int KommFrameLength(const uint8_t* frame) {
    return HeaderSize(frame) + LengthField(frame) + 2;
}

uint16_t KommFrameReceivedChecksum(const uint8_t* frame) {
    const uint8_t* p = frame + HeaderSize(frame) + LengthField(frame);
    return IsLong(frame) ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                         : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint16_t KommFrameComputedChecksum(const uint8_t* frame) {
    return KommChecksum(reinterpret_cast<const char*>(frame + HeaderSize(frame)),
                        LengthField(frame));
}

bool KommSendFrame(TKommConnection& conn, uint8_t command, const void* payload, uint16_t length) {
    const bool isLong = conn.FrameVariant == 1;
    if (conn.FrameVariant != 0 && !isLong) {
        conn.Status = KommProtocolNotSupported;
        return false;
    }
    if (length > (isLong ? KommMaxLongPayload : KommMaxShortPayload)) {
        conn.Status = KommOverflow;
        return false;
    }
    conn.Status = KommUnknownError;
    ++conn.SequenceCounter;

    uint8_t frame[KommFrameBufferSize];
    int pos = 0;
    frame[pos++] = kStx;
    frame[pos++] = kDevice;
    const int lengthField = length + 2;
    if (isLong) {
        frame[pos++] = kLongMark;
        frame[pos++] = static_cast<uint8_t>(lengthField & 0xFF);
        frame[pos++] = static_cast<uint8_t>(lengthField >> 8);
    } else {
        frame[pos++] = static_cast<uint8_t>(lengthField);
    }
    const int body = pos;
    frame[pos++] = command;
    frame[pos++] = conn.SequenceCounter;
    if (payload && length) {
        std::memcpy(frame + pos, payload, length);
        pos += length;
    }
    const uint16_t check = KommChecksum(reinterpret_cast<const char*>(frame + body), lengthField);
    if (isLong) {
        frame[pos++] = static_cast<uint8_t>(check & 0xFF);
        frame[pos++] = static_cast<uint8_t>(check >> 8);
    } else {
        frame[pos++] = static_cast<uint8_t>(check >> 8);
        frame[pos++] = static_cast<uint8_t>(check & 0xFF);
    }
    conn.Status =
        KommWrite(conn, reinterpret_cast<const char*>(frame), static_cast<unsigned>(pos), 0)
            ? KommOk
            : KommWriteError;
    return conn.Status == KommOk;
}

namespace {

// The reply frame; in place, a frame that arrives whole in one read stays where the line holds
// it, else it is assembled in buffer (cleared first unless in place). Null on failure, with the
// status set.
const uint8_t* ReceiveFrame(TKommConnection& conn, uint8_t* buffer, uint16_t size, bool inPlace) {
    KommFrameAssembler frame(buffer, size, conn.SequenceCounter, !inPlace);
    const link_internal::LineBackend& line = link_internal::LineOf(conn);
    const int64_t start = platform::MonotonicMs();
    bool readFailed = false;

    while (conn.AbortRequest == KommAbortNone) {
        conn.Status = KommOk;
        const std::span<const uint8_t> bytes = line.receive(conn);
        if (conn.Status != KommOk) {
            readFailed = true;
            break;
        }
        if (bytes.empty()) break;
        // All bytes of one read arrived at the same time.
        const int64_t now = platform::MonotonicMs();
        if (now < start || now - start >= kReplyTimeLimitMs) break;
        size_t used = 0;
        const int32_t outcome = inPlace ? frame.FeedInPlace(bytes.data(), bytes.size(), &used)
                                        : frame.Feed(bytes.data(), bytes.size(), &used);
        line.take(conn, used);
        if (outcome != KommFrameAssembler::kNeedMore) {
            conn.Status = outcome;
            return outcome == KommOk ? frame.Frame() : nullptr;
        }
    }

    if (conn.AbortRequest != KommAbortNone) {
        const int32_t status = AbortStatus(conn.AbortRequest);
        conn.Status = status ? status : KommUnknownError;
        return nullptr;
    }
    conn.Status = readFailed ? KommReadError : frame.QuietStatus();
    return nullptr;
}

const uint8_t* Exchange(TKommConnection& conn, uint8_t command, const void* payload, int length,
                        uint8_t* buffer, int size, bool inPlace) {
    if (conn.BeforeExchange) conn.BeforeExchange();
    conn.Status = KommUnknownError;
    if (!KommReset(conn)) return nullptr;
    const uint8_t* reply = nullptr;
    if (conn.AbortRequest == KommAbortNone) {
        if (length < 0 || length > 0xFFFF) {
            conn.Status = KommOverflow;
        } else if (KommSendFrame(conn, command, payload, static_cast<uint16_t>(length))) {
            reply = ReceiveFrame(conn, buffer,
                                 static_cast<uint16_t>(size < 0        ? 0
                                                       : size > 0xFFFF ? 0xFFFF
                                                                       : size),
                                 inPlace);
            if (reply) {
                const uint8_t answer = KommFrameCommand(reply);
                if (answer == static_cast<uint8_t>(command + 1))
                    conn.Status = KommOk;
                else if (answer == 0)
                    conn.Status = KommRefused;
                else
                    conn.Status = KommWrongCommand;
            }
        }
    }
    if (const int32_t status = AbortStatus(conn.AbortRequest)) conn.Status = status;
    return conn.Status == KommOk ? reply : nullptr;
}

const uint8_t* ExchangeRetry(TKommConnection& conn, int command, const void* payload, int length,
                             uint8_t* buffer, int size, int retries, bool inPlace) {
    const uint8_t* reply = nullptr;
    for (int attempt = 0;; ++attempt) {
        reply =
            Exchange(conn, static_cast<uint8_t>(command), payload, length, buffer, size, inPlace);
        if (reply) break;
        if (attempt >= retries || conn.AbortRequest != KommAbortNone) break;
        // The pause between attempts ends early when an abort is requested.
        const int64_t end = platform::MonotonicMs() + kRetryPauseMs;
        for (int64_t left = kRetryPauseMs; left > 0 && conn.AbortRequest == KommAbortNone;
             left = end - platform::MonotonicMs())
            platform::SleepMs(std::min(left, kPauseSliceMs));
        if (conn.AbortRequest != KommAbortNone) break;
    }
    if (conn.Status == KommIsAlive) conn.Status = KommNoHardware;
    if (const int32_t status = AbortStatus(conn.AbortRequest)) conn.Status = status;
    return conn.Status == KommOk ? reply : nullptr;
}

}  // namespace

bool KommReceiveFrame(TKommConnection& conn, uint8_t* buffer, uint16_t size) {
    return ReceiveFrame(conn, buffer, size, false) != nullptr;
}

bool KommExchange(TKommConnection& conn, uint8_t command, const void* payload, int length,
                  uint8_t* reply, int replySize) {
    Exchange(conn, command, payload, length, reply, replySize, false);
    return conn.Status == KommOk;
}

bool KommExchangeRetry(TKommConnection& conn, int command, const void* payload, int length,
                       uint8_t* reply, int replySize, int retries) {
    ExchangeRetry(conn, command, payload, length, reply, replySize, retries, false);
    return conn.Status == KommOk;
}

const uint8_t* link_internal::CommandExchange(TKommConnection& conn, int command,
                                              const void* payload, int length, uint8_t* buffer,
                                              int retries) {
    return ExchangeRetry(conn, command, payload, length, buffer, KommFrameBufferSize, retries,
                         true);
}
