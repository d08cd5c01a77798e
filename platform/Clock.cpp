#include "platform/Clock.h"

#include <atomic>
#include <chrono>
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

SystemClock systemClock;
std::atomic<Clock*> installed{nullptr};

}  // namespace

Clock& CurrentClock() {
    Clock* clock = installed.load(std::memory_order_acquire);
    return clock ? *clock : systemClock;
}

TestClock::TestClock(int64_t utcMs) : utc_(utcMs) {
    Clock* none = nullptr;
    if (!installed.compare_exchange_strong(none, this))
        throw std::logic_error("another test clock is installed");
}

TestClock::~TestClock() {
    installed.store(nullptr, std::memory_order_release);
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
    std::unique_lock lock(mutex_);
    const int64_t end = monotonic_ + (ms > 0 ? ms : 0);
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return monotonic_ >= end; });
    --sleepers_;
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
    changed_.notify_all();
}

int TestClock::Sleepers() {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

void TestClock::WaitForSleepers(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sleepers_ >= n; });
}

}  // namespace platform
