#include "link/LineIo.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace link_io {

WaitResult WaitForFd(int fd, short events, int abortEvent, int ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    pollfd fds[2] = {{fd, events, 0}, {abortEvent, POLLIN, 0}};
    const nfds_t count = abortEvent >= 0 ? 2 : 1;
    for (;;) {
        int wait = -1;
        if (ms >= 0) {
            // Rounded up, so that a wait of 1 ms does not become a poll without wait.
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now())
                    .count();
            wait = left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
        }
        const int n = poll(fds, count, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (count == 2 && (fds[1].revents & POLLIN)) return WaitResult::Aborted;
        if (n > 0 && fds[0].revents != 0) {
            if (fds[0].revents & POLLNVAL) {
                errno = EBADF;
                return WaitResult::Failed;
            }
            return WaitResult::Ready;
        }
        if (wait == 0) return WaitResult::TimedOut;
    }
}

bool IsSignalled(int abortEvent) {
    if (abortEvent < 0) return false;
    pollfd p{abortEvent, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int MakeAbortEvent() {
    return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void SignalAbortEvent(int abortEvent) {
    if (abortEvent < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(abortEvent, &one, sizeof one);
}

void ResetAbortEvent(int abortEvent) {
    if (abortEvent < 0) return;
    uint64_t value;
    [[maybe_unused]] ssize_t n = read(abortEvent, &value, sizeof value);
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

size_t LineBuffer::Take(void* out, size_t count) {
    const size_t n = count < Pending() ? count : Pending();
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return n;
}

long LineBuffer::Fill(int fd) {
    Clear();
    ssize_t n;
    do n = read(fd, data_, kSize);
    while (n < 0 && errno == EINTR);
    if (n > 0) len_ = static_cast<size_t>(n);
    return n;
}

long LineBuffer::FillSocket(int fd) {
    Clear();
    ssize_t n;
    do n = recv(fd, data_, kSize, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) len_ = static_cast<size_t>(n);
    return n;
}

}  // namespace link_io
