#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "testing/ClockDriver.h"
#include "testing/Processes.h"

using namespace testing_support;

namespace {

// A thread sleeps on the clock while another works (here: holds a lock it is about to give up,
// and runs meanwhile): the clock waits for the work, however long it takes in real time, and
// moves on once the worker waits as well.
TEST(ClockDriver, TheClockMovesOnOnlyWhileEveryOtherThreadWaits) {
    platform::TestClock clock;
    std::atomic<bool> slept{false};
    std::thread sleeper([&] {
        platform::SleepMs(100);
        slept = true;
    });
    clock.WaitForSleepers(1);

    std::mutex held;
    std::atomic<bool> working{true};
    std::unique_lock lock(held);
    std::thread worker([&] {
        while (working) {
        }
        std::lock_guard wait(held);  // blocked until the test lets it go
    });
    for (int look = 0; look < 100; ++look) ASSERT_FALSE(AdvanceWhenIdle(clock, 100));
    EXPECT_EQ(clock.MonotonicMs(), 0);

    working = false;  // the worker now waits for the lock
    EXPECT_TRUE(WaitUntil([&] { return AdvanceWhenIdle(clock, 100); }));
    EXPECT_EQ(clock.MonotonicMs(), 100);
    sleeper.join();
    EXPECT_TRUE(slept);
    lock.unlock();
    worker.join();
    // Nobody sleeps on the clock: nothing to move on for.
    EXPECT_FALSE(AdvanceWhenIdle(clock, 100));
}

// Driven from a thread of its own, the clock also ends a sleep of the test's main thread (a table
// call of the test waiting for a lock that a loader thread holds), step by step.
TEST(ClockDriver, AThreadOfItsOwnEndsASleepOfTheMainThread) {
    platform::TestClock clock;
    ClockDriverThread driver(clock);
    platform::SleepMs(250);
    EXPECT_EQ(clock.MonotonicMs(), 300);
    driver.SetStep(1000);
    platform::SleepMs(1);
    EXPECT_EQ(clock.MonotonicMs(), 1300);
}

}  // namespace
