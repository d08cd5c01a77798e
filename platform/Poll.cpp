#include "platform/Poll.h"

#include <poll.h>
#include <sys/prctl.h>

#include <cerrno>
#include <chrono>

namespace platform {

WaitResult WaitForFd(int fd, short events, int abortFd, int ms) {
    using Clock = std::chrono::steady_clock;
    pollfd fds[2] = {{fd, events, 0}, {abortFd, POLLIN, 0}};
    const nfds_t count = abortFd >= 0 ? 2 : 1;
    // The poll reports the end of a wait itself; the clock is read only after a signal cut one
    // short, and its end then counts from that moment.
    int wait = ms < 0 ? -1 : ms;
    Clock::time_point deadline;
    bool interrupted = false;
    for (;;) {
        const int n = poll(fds, count, wait);
        if (n < 0 && errno != EINTR) return WaitResult::Failed;
        if (n >= 0) {
            if (count == 2 && (fds[1].revents & POLLIN)) return WaitResult::Aborted;
            if (n > 0 && fds[0].revents != 0) {
                if (fds[0].revents & POLLNVAL) {
                    errno = EBADF;
                    return WaitResult::Failed;
                }
                return WaitResult::Ready;
            }
            // poll waited at least the time asked for (rounded up to a millisecond).
            if (n == 0) return WaitResult::TimedOut;
        }
        if (ms >= 0) {
            const auto now = Clock::now();
            if (!interrupted) deadline = now + std::chrono::milliseconds(ms);
            interrupted = true;
            // Rounded up, so that a wait of 1 ms does not become a poll without wait.
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
            wait = left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
        }
    }
}

void UsePreciseTimers() {
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace platform
