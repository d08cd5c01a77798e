#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace platform {
namespace {

class SystemClock : public Clock {
  public:
    int64_t MonotonicMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    int64_t UtcMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    void SleepMs(int64_t ms) override {
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

// The objects below are never destroyed: detached threads may still sleep while the process
// ends.
SystemClock& System() {
    static SystemClock* clock = new SystemClock;
    return *clock;
}

// The installed test clock and the calls inside it; the pointer is read without the lock
// only to skip the lock while no test clock exists.
struct Installation {
    std::mutex mutex;
    std::condition_variable idle;
    int users = 0;
};
Installation& Installed() {
    static Installation* installation = new Installation;
    return *installation;
}

// Holds the installed test clock (if any) for the length of one call.
class Use {
  public:
    Use() {
        if (!gInstalledTestClock.load(std::memory_order_acquire)) return;
        std::lock_guard lock(Installed().mutex);
        clock_ = gInstalledTestClock.load(std::memory_order_relaxed);
        if (clock_) ++Installed().users;
    }
    ~Use() {
        if (!clock_) return;
        std::lock_guard lock(Installed().mutex);
        if (--Installed().users == 0) Installed().idle.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    TestClock* clock_ = nullptr;
};

}  // namespace

std::atomic<TestClock*> gInstalledTestClock{nullptr};

// Passes each call to the clock in force.
class ClockInForce : public Clock {
  public:
    int64_t MonotonicMs() override {
        Use use;
        return use.clock_ ? use.clock_->MonotonicMs() : System().MonotonicMs();
    }
    int64_t UtcMs() override {
        Use use;
        return use.clock_ ? use.clock_->UtcMs() : System().UtcMs();
    }
    void SleepMs(int64_t ms) override {
        {
            Use use;
            if (use.clock_) ms = use.clock_->SleepOrEnd(ms);
        }
        // What a test clock that ended left of the sleep runs outside of it.
        System().SleepMs(ms);
    }
};

Clock& CurrentClock() {
    static ClockInForce* inForce = new ClockInForce;
    return *inForce;
}

TestClock::TestClock(int64_t utcMs) : utc_(utcMs) {
    std::lock_guard lock(Installed().mutex);
    if (gInstalledTestClock.load(std::memory_order_relaxed))
        throw std::logic_error("another test clock is installed");
    gInstalledTestClock.store(this, std::memory_order_release);
}

TestClock::~TestClock() {
    std::unique_lock lock(Installed().mutex);
    gInstalledTestClock.store(nullptr, std::memory_order_release);
    {
        std::lock_guard own(mutex_);
        ending_ = true;
        changed_.notify_all();
    }
    Installed().idle.wait(lock, [] { return Installed().users == 0; });
}

int64_t TestClock::MonotonicMs() {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

int64_t TestClock::UtcMs() {
    std::lock_guard lock(mutex_);
    return utc_;
}

void TestClock::SleepMs(int64_t ms) {
    SleepOrEnd(ms);
}

int64_t TestClock::SleepOrEnd(int64_t ms) {
    std::unique_lock lock(mutex_);
    if (ms <= 0) return 0;
    if (ending_) return ms;
    const int64_t end = monotonic_ + ms;
    const auto mine = ends_.insert(end);
    changed_.notify_all();
    changed_.wait(lock, [&] { return monotonic_ >= end || ending_; });
    ends_.erase(mine);
    return end > monotonic_ ? end - monotonic_ : 0;
}

void TestClock::Advance(int64_t ms) {
    std::lock_guard lock(mutex_);
    monotonic_ += ms;
    utc_ += ms;
    changed_.notify_all();
}

void TestClock::SetUtcMs(int64_t utcMs) {
    std::lock_guard lock(mutex_);
    utc_ = utcMs;
}

int TestClock::PendingLocked() const {
    return static_cast<int>(std::distance(ends_.upper_bound(monotonic_), ends_.end()));
}

int TestClock::Sleepers() {
    std::lock_guard lock(mutex_);
    return PendingLocked();
}

void TestClock::WaitForSleepers(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return PendingLocked() >= n || ending_; });
}

}  // namespace platform
