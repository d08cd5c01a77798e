#include "link/internal/FrameAssembler.h"

#include <algorithm>
#include <cstring>

#include "link/ASYN.h"

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kDevice = 0x01;
constexpr uint8_t kLongMark = 0xFF;
constexpr int kMaxGarbage = 1000;

}  // namespace

KommFrameAssembler::KommFrameAssembler(uint8_t* buffer, uint16_t size, uint8_t sequence, bool clear)
    : buffer_(buffer), frame_(buffer), size_(size), sequence_(sequence) {
    if (clear) std::memset(buffer_, 0, size);
}

int32_t KommFrameAssembler::Feed(uint8_t byte) {
    if (outcome_ != kNeedMore) return outcome_;
    ++count_;
    if (position_ == 0) {
        if (byte == kStx && size_ > 0) {
            buffer_[0] = kStx;
            position_ = 1;
        } else if (count_ > kMaxGarbage) {
            outcome_ = KommTooManyNoStx;
        }
        return outcome_;
    }
    if (position_ >= size_) return outcome_ = KommOverflow;
    buffer_[position_++] = byte;
    return outcome_ = Examine();
}

int32_t KommFrameAssembler::Feed(const uint8_t* data, size_t count, size_t* used) {
    size_t i = 0;
    while (i < count && outcome_ == kNeedMore) {
        if (position_ == 0 && size_ > 0) {
            // Skip what comes before a start byte, as far as the limit of such bytes allows.
            const size_t allowed = static_cast<size_t>(kMaxGarbage - count_);
            const size_t window = std::min(count - i, allowed + 1);
            const void* stx = std::memchr(data + i, kStx, window);
            const size_t skip =
                stx ? static_cast<size_t>(static_cast<const uint8_t*>(stx) - (data + i)) : window;
            count_ += static_cast<int>(skip);
            i += skip;
            if (stx)
                Feed(data[i++]);
            else if (count_ > kMaxGarbage)
                outcome_ = KommTooManyNoStx;
        } else if (expected_ > 0) {
            // The rest of a frame whose length is known, as far as the buffer holds it.
            const size_t room = static_cast<size_t>(size_ - position_);
            const size_t n =
                std::min({count - i, static_cast<size_t>(expected_ - position_), room});
            std::memcpy(buffer_ + position_, data + i, n);
            position_ += static_cast<int>(n);
            count_ += static_cast<int>(n);
            i += n;
            if (position_ == expected_)
                outcome_ = Check(buffer_);
            else if (i < count && n == room)
                Feed(data[i++]);  // beyond the buffer
        } else {
            Feed(data[i++]);
        }
    }
    *used = i;
    return outcome_;
}

int32_t KommFrameAssembler::Examine() {
    if (position_ < 3) return kNeedMore;
    if (position_ == 3 && buffer_[1] == 'a' && buffer_[2] == 't') return KommIsAlive;
    const bool isLong = buffer_[2] == kLongMark;
    const int header = isLong ? 5 : 3;
    if (position_ < header) return kNeedMore;
    const int lengthField = isLong ? buffer_[3] | (buffer_[4] << 8) : buffer_[2];
    // Not even room for command and sequence number.
    if (lengthField < 2) return KommBadLength;
    expected_ = header + lengthField + 2;
    return position_ < expected_ ? kNeedMore : Check(buffer_);
}

int32_t KommFrameAssembler::FeedInPlace(const uint8_t* data, size_t count, size_t* used) {
    // Only the plain case: a start byte first, a length field of 2 or more, no "is alive".
    if (count_ == 0 && count >= 5 && data[0] == kStx && !(data[1] == 'a' && data[2] == 't')) {
        const bool isLong = data[2] == kLongMark;
        const int lengthField = isLong ? data[3] | (data[4] << 8) : data[2];
        const size_t length = static_cast<size_t>((isLong ? 5 : 3) + lengthField + 2);
        if (lengthField >= 2 && length <= count && length <= static_cast<size_t>(size_)) {
            // The state as if the frame had been fed, but it stays where it lies.
            count_ = position_ = expected_ = static_cast<int>(length);
            frame_ = data;
            *used = length;
            return outcome_ = Check(data);
        }
    }
    return Feed(data, count, used);
}

int32_t KommFrameAssembler::Check(const uint8_t* frame) const {
    if (KommFrameComputedChecksum(frame) != KommFrameReceivedChecksum(frame))
        return KommWrongChecksum;
    if (frame[1] != kDevice) return KommWrongDevice;
    if (KommFrameSequence(frame) != sequence_) return KommWrongMessageId;
    return KommOk;
}

int32_t KommFrameAssembler::QuietStatus() const {
    if (position_ > 0) return KommIncomplete;
    return count_ > 0 ? KommTooFewNoStx : KommNoHardware;
}
