#include "platform/ReadBuffer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

size_t ReadBuffer::Take(void* out, size_t count) {
    const size_t n = count < Pending() ? count : Pending();
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return n;
}

long ReadBuffer::Fill(int fd) {
    Clear();
    ssize_t n;
    do n = read(fd, data_, kSize);
    while (n < 0 && errno == EINTR);
    if (n > 0) len_ = static_cast<size_t>(n);
    return n;
}

long ReadBuffer::FillSocket(int fd, int flags) {
    Clear();
    ssize_t n;
    do n = recv(fd, data_, kSize, flags);
    while (n < 0 && errno == EINTR);
    if (n > 0) len_ = static_cast<size_t>(n);
    return n;
}

}  // namespace platform
