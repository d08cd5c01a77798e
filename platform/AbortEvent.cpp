#include "platform/AbortEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

AbortEvent::AbortEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void AbortEvent::Signal() {
    if (!fd_) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd_.Get(), &one, sizeof one);
}

void AbortEvent::Reset() {
    if (!fd_) return;
    uint64_t value;
    [[maybe_unused]] const ssize_t n = read(fd_.Get(), &value, sizeof value);
}

bool AbortEvent::IsSignalled(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace platform
