// Driving a platform::TestClock from a test: the clock moves on only while a thread sleeps on it
// and no other thread of the process can run, as time passes in a simulation once nothing is
// left to do before the next sleep ends. A driven clock thus never runs ahead of work that takes
// real time: a save under a table lock, a simulator's reply, a thread that was just woken.
// Threads of other processes are not seen.
// Thread-safe: any thread may call them; the caller itself is not counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/Clock.h"

namespace testing_support {

// Whether every thread of this process but the caller waits in the kernel (for a lock, a
// condition, the clock, a socket, a pause): none runs, is ready to run or is in a disk wait.
bool OtherThreadsBlocked();

// Moves clock on by ms when a thread sleeps on it and every other thread is blocked (looked at
// twice, so that a thread woken between two looks is seen); whether it moved.
bool AdvanceWhenIdle(platform::TestClock& clock, int64_t ms);

// A thread of its own that drives clock with AdvanceWhenIdle, looking about every millisecond,
// from its construction to its end (which waits for the thread). Since it is no thread that the
// test's work waits for, every other thread may wait on the clock, the test's main thread too.
class ClockDriverThread {
  public:
    explicit ClockDriverThread(platform::TestClock& clock, int64_t stepMs = 100);
    ~ClockDriverThread();
    ClockDriverThread(const ClockDriverThread&) = delete;
    ClockDriverThread& operator=(const ClockDriverThread&) = delete;

    // The ms of each step from now on; 0 holds the clock.
    void SetStep(int64_t ms) { step_ = ms; }
    int64_t Step() const { return step_; }

  private:
    std::atomic<int64_t> step_;
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

}  // namespace testing_support
