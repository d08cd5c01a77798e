// Runs a function on a driven platform clock (platform/Clock.h): a thread of its own moves the
// test clock on by 100 ms whenever someone sleeps on it and every other thread of the process
// waits (testing/ClockDriver.h), so retry pauses and the waits for a lock take no real time, and
// a wait that would last seconds ends as soon as it has been driven through.
//
// Installs a TestClock for the call's span (only one may live at a time). Any thread may sleep on
// the clock meanwhile; the function runs on the calling thread.
#pragma once

#include <functional>

#include "platform/Clock.h"
#include "testing/ClockDriver.h"

namespace testing_support {

inline void OnDrivenClock(const std::function<void()>& f) {
    platform::TestClock clock;
    ClockDriverThread driver(clock);
    f();
}

}  // namespace testing_support
