// The clock that time-outs, retry pauses, back-offs and sleeps read. By default it is the
// system's: a monotonic clock for spans and the wall clock for Now(). A test installs a
// TestClock, whose time moves only when the test advances or sets it; a sleep on it returns
// once the test has advanced past the sleep's end.
//
// A test clock may live for part of a test only: when it ends, its sleepers wake and sleep
// what is left of their sleep on the system's clock, and its end waits until no call is inside
// it any more, so no thread touches it afterwards.
// Thread-safe: every function may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>

namespace platform {

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds of a clock that never goes back; only differences count.
    virtual int64_t MonotonicMs() = 0;
    // Milliseconds since 1970-01-01 00:00 UTC; may jump either way.
    virtual int64_t UtcMs() = 0;
    virtual void SleepMs(int64_t ms) = 0;
};

class TestClock;

// The installed test clock, null while there is none.
extern std::atomic<TestClock*> gInstalledTestClock;

// The clock in force: every call goes to the installed test clock while there is one, else to
// the system's.
Clock& CurrentClock();
// Without a test clock the system's monotonic clock is read here directly, as it is read on every
// block of a transfer.
inline int64_t MonotonicMs() {
    if (gInstalledTestClock.load(std::memory_order_acquire)) return CurrentClock().MonotonicMs();
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}
inline void SleepMs(int64_t ms) {
    CurrentClock().SleepMs(ms);
}

// A clock that a test drives. Installs itself for the whole process while it lives; only one
// at a time (a second raises std::logic_error).
class TestClock : public Clock {
  public:
    explicit TestClock(int64_t utcMs = 1767225600000);  // 2026-01-01 00:00 UTC
    ~TestClock() override;
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    int64_t MonotonicMs() override;
    int64_t UtcMs() override;
    // Blocks until the test has advanced the clock by ms (or the clock ends).
    void SleepMs(int64_t ms) override;

    // Moves both clocks forward and wakes the sleepers whose end has come.
    void Advance(int64_t ms);
    // Sets the wall clock alone (back or forth), as a clock correction does; wakes nobody.
    void SetUtcMs(int64_t utcMs);
    // Threads blocked in SleepMs whose end still lies ahead.
    int Sleepers();
    // Waits (in real time) until at least n threads sleep on this clock with their end ahead.
    void WaitForSleepers(int n);

  private:
    friend class ClockInForce;
    // Sleeps until the clock has advanced by ms or ends; returns the ms still to sleep.
    int64_t SleepOrEnd(int64_t ms);
    int PendingLocked() const;

    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t monotonic_ = 0;
    int64_t utc_;
    std::multiset<int64_t> ends_;  // the end of each sleep in progress
    bool ending_ = false;
};

}  // namespace platform
