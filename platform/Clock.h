// The clock that time-outs, retry pauses, back-offs and sleeps read. By default it is the
// system's: a monotonic clock for spans and the wall clock for Now(). A test installs a
// TestClock, whose time moves only when the test advances or sets it; a sleep on it returns
// once the test has advanced past the sleep's end.
// Thread-safe: every function may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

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

// The clock in force: the system's, or the one a test installed.
Clock& CurrentClock();
inline int64_t MonotonicMs() {
    return CurrentClock().MonotonicMs();
}
inline void SleepMs(int64_t ms) {
    CurrentClock().SleepMs(ms);
}

// A clock that a test drives. Installs itself for the whole process while it lives; only one
// at a time.
class TestClock : public Clock {
  public:
    explicit TestClock(int64_t utcMs = 1767225600000);  // 2026-01-01 00:00 UTC
    ~TestClock() override;
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    int64_t MonotonicMs() override;
    int64_t UtcMs() override;
    // Blocks until the test has advanced the clock by ms.
    void SleepMs(int64_t ms) override;

    // Moves both clocks forward and wakes the sleepers whose end has come.
    void Advance(int64_t ms);
    // Sets the wall clock alone (back or forth), as a clock correction does.
    void SetUtcMs(int64_t utcMs);
    // Threads blocked in SleepMs now.
    int Sleepers();
    // Waits (in real time) until at least n threads sleep on this clock.
    void WaitForSleepers(int n);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t monotonic_ = 0;
    int64_t utc_;
    int sleepers_ = 0;
};

}  // namespace platform
