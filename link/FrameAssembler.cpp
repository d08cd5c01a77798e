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

KommFrameAssembler::KommFrameAssembler(uint8_t* buffer, uint16_t size, uint8_t sequence)
    : buffer_(buffer), size_(size), sequence_(sequence) {
    std::memset(buffer_, 0, size);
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
                outcome_ = Check();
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
    return position_ < expected_ ? kNeedMore : Check();
}

int32_t KommFrameAssembler::Check() const {
    if (KommFrameComputedChecksum(buffer_) != KommFrameReceivedChecksum(buffer_))
        return KommWrongChecksum;
    if (buffer_[1] != kDevice) return KommWrongDevice;
    if (KommFrameSequence(buffer_) != sequence_) return KommWrongMessageId;
    return KommOk;
}

int32_t KommFrameAssembler::QuietStatus() const {
    if (position_ > 0) return KommIncomplete;
    return count_ > 0 ? KommTooFewNoStx : KommNoHardware;
}
