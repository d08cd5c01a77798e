// Frames of the terminal protocol as the terminal side sees them: the 16-bit check value, the
// short and the long frame, a byte-stream reader, and the ASCII-framed TCP message.
// Written on its own, apart from the PC side, so that the two sides check each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

constexpr size_t kShortFrameMaxPayload = 243;  // short frame: n + 7 bytes
constexpr size_t kLongFrameMaxPayload = 1441;  // long frame: n + 9 bytes, at most 1450
constexpr uint8_t kFrameStart = 0x02;
constexpr uint8_t kFrameDevice = 0x01;
constexpr uint8_t kLongFrameMark = 0xFF;

// Shift left within 16 bits, add the byte to the low byte without carry, XOR 0x8005 when the
// bit shifted out was set. "abc" -> 0x00AB, "123456789" -> 0x53C5.
uint16_t FrameChecksum(const void* data, size_t length);
inline uint16_t FrameChecksum(const std::string& bytes) {
    return FrameChecksum(bytes.data(), bytes.size());
}

// Short frame: 02 01 L cmd seq payload checkHigh checkLow (L = n + 2, one byte).
// Long frame:  02 01 FF Llow Lhigh cmd seq payload checkLow checkHigh.
// The check value covers command, sequence number and payload. No limit is checked here.
std::string EncodeFrame(bool longFrame, uint8_t command, uint8_t sequence,
                        const std::string& payload, uint8_t device = kFrameDevice);

struct Frame {
    bool longFrame = false;
    bool wrapped = false;  // arrived inside an ASCII-framed TCP message
    uint8_t device = 0;
    uint8_t command = 0;
    uint8_t sequence = 0;
    std::string payload;
    uint16_t receivedCheck = 0;
    uint16_t computedCheck = 0;
    bool CheckOk() const { return receivedCheck == computedCheck; }
};

// Decodes one complete frame (exactly its bytes); false when the bytes are no whole frame.
bool DecodeFrame(const std::string& bytes, Frame& frame);

// Cuts frames out of a byte stream. Bytes before a start byte are skipped; a start byte
// followed by an impossible length is dropped and the search goes on behind it. A start byte
// followed by a decimal digit begins an ASCII-framed TCP message, whose function-15 data
// (8 hex digits tag, 4 hex digits length, frame) are read as a frame.
class FrameReader {
  public:
    // Feeds one byte; true when it completed a frame, which is then in `frame`.
    bool Feed(uint8_t byte, Frame& frame);
    bool Pending() const { return !buffer_.empty(); }
    void Reset() { buffer_.clear(); }

  private:
    bool Complete(Frame& frame);
    bool Resync(Frame& frame);
    std::string buffer_;
};

// ASCII-framed TCP message: 0x02, id (4 digits), function (2 digits), data length (4 digits),
// data, and the check value over id to data end as 4 upper-case hex digits. Throws
// std::invalid_argument for id >= 10000, function > 28 or length >= 10000.
std::string TcpMessage(unsigned id, unsigned function, const std::string& data);

// The data of a whole TCP message; false when the bytes are no valid message.
bool DecodeTcpMessage(const std::string& bytes, unsigned& id, unsigned& function,
                      std::string& data);

}  // namespace testing_support
