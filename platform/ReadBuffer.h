// The bytes that one read call brought from a line or socket, handed out in chunks: the
// stand-in for the driver's receive buffer behind a Windows read of one byte.
// No errors are raised: Fill and FillSocket return what read()/recv() returned.
// Thread-safety: one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

class ReadBuffer {
  public:
    static constexpr size_t kSize = 16384;

    bool Empty() const { return pos_ >= len_; }
    size_t Pending() const { return len_ - pos_; }
    // The bytes not yet taken.
    std::span<const uint8_t> Bytes() const { return {data_ + pos_, len_ - pos_}; }
    uint8_t Take() { return data_[pos_++]; }
    // Takes up to count bytes into out; the number taken.
    size_t Take(void* out, size_t count);
    // Drops n of the pending bytes (n <= Pending()).
    void Consume(size_t n) { pos_ += n; }
    void Clear() { pos_ = len_ = 0; }
    // Replaces the contents with one read() of what fd has; the result of read() (errno set
    // when < 0).
    long Fill(int fd);
    // The same with one recv() from a socket, with the flags given (MSG_DONTWAIT ...).
    long FillSocket(int fd, int flags = 0);

  private:
    // The counters first: with the owner's fields, not behind the bytes.
    size_t pos_ = 0;
    size_t len_ = 0;
    uint8_t data_[kSize];
};

}  // namespace platform
