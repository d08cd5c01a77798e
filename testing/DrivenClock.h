// Runs a function on a driven platform clock (platform/Clock.h): a thread of its own moves the
// test clock on by 100 ms whenever someone sleeps on it, so retry pauses and the waits for a lock
// take no real time, and a wait that would last seconds ends as soon as it has been driven
// through.
//
// Installs a TestClock for the call's span (only one may live at a time). Any thread may sleep on
// the clock meanwhile; the function runs on the calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/Clock.h"

namespace testing_support {

inline void OnDrivenClock(const std::function<void()>& f) {
    platform::TestClock clock;
    std::atomic<bool> done{false};
    std::thread driver([&] {
        while (!done) {
            if (clock.Sleepers() > 0)
                clock.Advance(100);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    struct Stop {
        std::atomic<bool>& done;
        std::thread& driver;
        ~Stop() {
            done = true;
            driver.join();
        }
    } stop{done, driver};
    f();
}

}  // namespace testing_support
