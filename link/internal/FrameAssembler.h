// A reply frame assembled from the bytes of a line, without the line: bytes in, and after each
// byte either "need more" or the outcome. The receiver feeds it what the line delivers and
// watches the clock; the fuzz target feeds it directly.
// Raises nothing. Thread-safety: one owner.
#pragma once

#include <cstddef>
#include <cstdint>

class KommFrameAssembler {
  public:
    static constexpr int32_t kNeedMore = -1;

    // Assembles into buffer (size bytes, cleared here unless clear is false) a reply that must
    // carry sequence.
    KommFrameAssembler(uint8_t* buffer, uint16_t size, uint8_t sequence, bool clear = true);

    // One byte: kNeedMore, or the outcome, which stays: KommOk (a good frame at buffer[0]);
    // for a complete frame that fails a check KommWrongChecksum, KommWrongDevice or
    // KommWrongMessageId; KommOverflow (the frame does not fit the buffer), KommTooManyNoStx
    // (more than 1000 bytes without a start byte), KommIsAlive (0x02 'a' 't'), KommBadLength
    // (a length field below 2).
    int32_t Feed(uint8_t byte);
    // Bytes in bulk, the same as one by one: stops after the byte that decides; *used is the
    // number of bytes taken.
    int32_t Feed(const uint8_t* data, size_t count, size_t* used);
    // The same, but when nothing was fed before and data begins with a whole frame that fits
    // the buffer, that frame is checked where it lies, not copied: Frame() then points into data.
    int32_t FeedInPlace(const uint8_t* data, size_t count, size_t* used);
    // Where the frame lies: the buffer, or the data of FeedInPlace.
    const uint8_t* Frame() const { return frame_; }

    // The status when the line falls silent before the outcome: KommIncomplete when a frame
    // has begun, KommTooFewNoStx when bytes came, else KommNoHardware.
    int32_t QuietStatus() const;
    // The bytes fed so far.
    int Count() const { return count_; }

  private:
    int32_t Examine();
    int32_t Check(const uint8_t* frame) const;

    uint8_t* buffer_;
    const uint8_t* frame_;
    int size_;
    uint8_t sequence_;
    int position_ = 0;  // bytes of the frame in the buffer
    int expected_ = 0;  // the frame's whole length, 0 until its length field is in
    int count_ = 0;
    int32_t outcome_ = kNeedMore;
};
