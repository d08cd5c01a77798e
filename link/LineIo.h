// Waiting on a line and the read buffer shared by the serial line and the socket stream.
// Internal to the link.
#pragma once

#include <cstddef>
#include <cstdint>

namespace link_io {

enum class WaitResult { Ready, TimedOut, Aborted, Failed };

// Waits until fd shows one of events (or an error or hang-up), or until abortEvent (an eventfd,
// -1 for none) is signalled, at most ms milliseconds (ms < 0: no limit). Failed leaves errno.
WaitResult WaitForFd(int fd, short events, int abortEvent, int ms);

// Whether the abort event is signalled (without consuming it).
bool IsSignalled(int abortEvent);
// An eventfd for aborts (-1 when none can be made), its signal, and the reset of the signal.
int MakeAbortEvent();
void SignalAbortEvent(int abortEvent);
void ResetAbortEvent(int abortEvent);
void CloseFd(int& fd);

// Bytes read from a line in one call and handed out one at a time.
class LineBuffer {
  public:
    static constexpr size_t kSize = 16384;

    bool Empty() const { return pos_ >= len_; }
    size_t Pending() const { return len_ - pos_; }
    uint8_t Take() { return data_[pos_++]; }
    size_t Take(void* out, size_t count);
    void Clear() { pos_ = len_ = 0; }
    // One read() of what fd has; the result of read() (errno set when < 0).
    long Fill(int fd);
    // One recv() of what the socket has; the result of recv().
    long FillSocket(int fd);

  private:
    uint8_t data_[kSize];
    size_t pos_ = 0;
    size_t len_ = 0;
};

}  // namespace link_io
