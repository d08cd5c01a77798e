// Waiting on a descriptor with a time-out that another thread can cut short: the stand-in for
// the waits of the Windows calls (overlapped I/O, select) that lines and sockets make.
// No errors are raised: Failed leaves errno. Thread-safe: no shared state.
#pragma once

namespace platform {

enum class WaitResult { Ready, TimedOut, Aborted, Failed };

// Waits until fd shows one of events (or an error or hang-up), or until abortFd (an eventfd,
// -1 for none) is signalled, at most ms milliseconds (ms < 0: no limit). An invalid fd fails
// with EBADF. The clock is not read unless a signal interrupts the wait; the wait then ends ms
// after the first interruption, so a signal can lengthen it by up to ms once.
WaitResult WaitForFd(int fd, short events, int abortFd, int ms);

// The calling thread's timed waits end when their time is up, not up to the kernel's timer slack
// (50 µs) later: the slack of the thread becomes 1 ns. For the threads that run lines, whose
// short waits would otherwise grow by a twentieth. Failures are ignored.
void UsePreciseTimers();

}  // namespace platform
