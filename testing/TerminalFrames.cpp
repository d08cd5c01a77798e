#include "testing/TerminalFrames.h"

#include <cstdio>
#include <stdexcept>

namespace testing_support {
namespace {

uint8_t Byte(const std::string& s, size_t i) {
    return static_cast<uint8_t>(s[i]);
}

bool Digits(const std::string& s, size_t from, size_t count, unsigned& value) {
    value = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
}

bool HexDigits(const std::string& s, size_t from, size_t count, unsigned& value) {
    value = 0;
    for (size_t i = from; i < from + count; ++i) {
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else
            return false;
        value = value * 16 + d;
    }
    return true;
}

constexpr size_t kTcpHeader = 11;  // 0x02, id, function, length
constexpr size_t kTcpCheck = 4;
constexpr size_t kTcpFrameHeader = 12;  // tag and length in hex

}  // namespace

uint16_t FrameChecksum(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint16_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        bool high = (value & 0x8000) != 0;
        value = static_cast<uint16_t>(value << 1);
        value = static_cast<uint16_t>((value & 0xFF00) | ((value + p[i]) & 0xFF));
        if (high) value ^= 0x8005;
    }
    return value;
}

std::string EncodeFrame(bool longFrame, uint8_t command, uint8_t sequence,
                        const std::string& payload, uint8_t device) {
    const size_t length = payload.size() + 2;
    std::string body;
    body.reserve(length);
    body += static_cast<char>(command);
    body += static_cast<char>(sequence);
    body += payload;
    const uint16_t check = FrameChecksum(body);

    std::string frame;
    frame.reserve(length + 7);
    frame += static_cast<char>(kFrameStart);
    frame += static_cast<char>(device);
    if (longFrame) {
        frame += static_cast<char>(kLongFrameMark);
        frame += static_cast<char>(length & 0xFF);
        frame += static_cast<char>((length >> 8) & 0xFF);
        frame += body;
        frame += static_cast<char>(check & 0xFF);
        frame += static_cast<char>(check >> 8);
    } else {
        frame += static_cast<char>(length & 0xFF);
        frame += body;
        frame += static_cast<char>(check >> 8);
        frame += static_cast<char>(check & 0xFF);
    }
    return frame;
}

bool DecodeFrame(const std::string& bytes, Frame& frame) {
    if (bytes.size() < 7 || Byte(bytes, 0) != kFrameStart) return false;
    const bool isLong = Byte(bytes, 2) == kLongFrameMark;
    const size_t header = isLong ? 5 : 3;
    if (bytes.size() < header + 4) return false;
    const size_t length = isLong ? Byte(bytes, 3) | (Byte(bytes, 4) << 8) : Byte(bytes, 2);
    if (length < 2 || bytes.size() != header + length + 2) return false;

    frame = Frame();
    frame.longFrame = isLong;
    frame.device = Byte(bytes, 1);
    frame.command = Byte(bytes, header);
    frame.sequence = Byte(bytes, header + 1);
    frame.payload = bytes.substr(header + 2, length - 2);
    const uint8_t c0 = Byte(bytes, header + length), c1 = Byte(bytes, header + length + 1);
    frame.receivedCheck =
        isLong ? static_cast<uint16_t>(c0 | (c1 << 8)) : static_cast<uint16_t>((c0 << 8) | c1);
    frame.computedCheck = FrameChecksum(bytes.data() + header, length);
    return true;
}

bool FrameReader::Feed(uint8_t byte, Frame& frame) {
    if (buffer_.empty()) {
        if (byte == kFrameStart) buffer_ += static_cast<char>(byte);
        return false;
    }
    buffer_ += static_cast<char>(byte);
    return Complete(frame);
}

// Decides on the bytes gathered so far: wait, hand out a frame, or drop the start byte.
bool FrameReader::Complete(Frame& frame) {
    const size_t have = buffer_.size();
    if (have < 2) return false;
    const bool tcp = buffer_[1] >= '0' && buffer_[1] <= '9';
    size_t total;
    if (tcp) {
        if (have < kTcpHeader) return false;
        unsigned ignored, length;
        if (!Digits(buffer_, 1, 6, ignored) || !Digits(buffer_, 7, 4, length)) return Resync(frame);
        total = kTcpHeader + length + kTcpCheck;
    } else {
        if (have < 3) return false;
        if (Byte(buffer_, 2) == kLongFrameMark) {
            if (have < 5) return false;
            const size_t length = Byte(buffer_, 3) | (Byte(buffer_, 4) << 8);
            if (length < 2 || length > kLongFrameMaxPayload + 2) return Resync(frame);
            total = length + 7;
        } else {
            const size_t length = Byte(buffer_, 2);
            if (length < 2 || length > kShortFrameMaxPayload + 2) return Resync(frame);
            total = length + 5;
        }
    }
    if (have < total) return false;

    std::string whole;
    whole.swap(buffer_);
    if (!tcp) return DecodeFrame(whole, frame);
    unsigned id, function;
    std::string data;
    unsigned tag, length;
    if (!DecodeTcpMessage(whole, id, function, data) || function != 15 ||
        data.size() < kTcpFrameHeader || !HexDigits(data, 0, 8, tag) ||
        !HexDigits(data, 8, 4, length) || length != data.size() - kTcpFrameHeader ||
        !DecodeFrame(data.substr(kTcpFrameHeader), frame))
        return false;
    frame.wrapped = true;
    return true;
}

// Drops the start byte of an impossible header and feeds the rest again.
bool FrameReader::Resync(Frame& frame) {
    std::string rest = buffer_.substr(1);
    buffer_.clear();
    bool got = false;
    for (char c : rest) got = Feed(static_cast<uint8_t>(c), frame) || got;
    return got;
}

std::string TcpMessage(unsigned id, unsigned function, const std::string& data) {
    if (data.size() >= 10000)
        throw std::invalid_argument("TCP/IP-Datenlänge zu gross '" + std::to_string(data.size()) +
                                    "'");
    if (function > 28) throw std::invalid_argument("Ungültige TCP/IP-Funktion");
    if (id >= 10000) throw std::invalid_argument("Ungültige TCP/IP-Message ID");
    char head[16];
    std::snprintf(head, sizeof head, "%04u%02u%04u", id, function,
                  static_cast<unsigned>(data.size()));
    std::string text = head + data;
    char check[8];
    std::snprintf(check, sizeof check, "%04X", FrameChecksum(text));
    return std::string(1, static_cast<char>(kFrameStart)) + text + check;
}

bool DecodeTcpMessage(const std::string& bytes, unsigned& id, unsigned& function,
                      std::string& data) {
    unsigned length, check;
    if (bytes.size() < kTcpHeader + kTcpCheck || Byte(bytes, 0) != kFrameStart ||
        !Digits(bytes, 1, 4, id) || !Digits(bytes, 5, 2, function) ||
        !Digits(bytes, 7, 4, length) || bytes.size() != kTcpHeader + length + kTcpCheck ||
        !HexDigits(bytes, kTcpHeader + length, kTcpCheck, check))
        return false;
    if (check != FrameChecksum(bytes.data() + 1, kTcpHeader - 1 + length)) return false;
    data = bytes.substr(kTcpHeader, length);
    return true;
}

}  // namespace testing_support
