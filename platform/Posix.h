// Small helpers over the POSIX calls that every unit makes: raising the Windows error of an
// errno value and owning a file descriptor.
// Thread-safe: the last error is per thread; a UniqueFd belongs to one owner.
#pragma once

#include <cerrno>
#include <utility>

// Sets the calling thread's last error to the Windows number of err and raises it as
// EWin32Error with its system text.
[[noreturn]] void RaiseErrno(int err = errno);

namespace platform {

// Owns one file descriptor and closes it at its end; -1 owns nothing.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(fd_, -1); }
    // Closes the owned descriptor (errors ignored) and owns fd instead.
    void Reset(int fd = -1);
    // Closes the descriptor and raises the Windows error when close fails.
    void Close();

  private:
    int fd_ = -1;
};

}  // namespace platform
