#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "platform/Clock.h"
#include "platform/DateTime.h"

using platform::TestClock;

TEST(TestClock, SleepersWakeOnlyOnceAdvancedPastTheirEnd) {
    TestClock clock;
    std::atomic<bool> shortWoke{false}, longWoke{false};
    std::thread shortSleeper([&] {
        platform::SleepMs(100);
        shortWoke = true;
    });
    std::thread longSleeper([&] {
        platform::SleepMs(250);
        longWoke = true;
    });
    clock.WaitForSleepers(2);
    clock.Advance(99);
    EXPECT_EQ(clock.Sleepers(), 2);
    EXPECT_FALSE(shortWoke);
    clock.Advance(1);
    shortSleeper.join();
    EXPECT_TRUE(shortWoke);
    EXPECT_EQ(clock.Sleepers(), 1);
    clock.Advance(149);
    EXPECT_FALSE(longWoke);
    clock.Advance(1);
    longSleeper.join();
    EXPECT_EQ(platform::MonotonicMs(), 250);
    EXPECT_EQ(clock.Sleepers(), 0);
    platform::SleepMs(0);  // nothing to wait for
    platform::SleepMs(-5);
}

TEST(TestClock, WallClockSetBackLeavesSpansAndSleepersAlone) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    TestClock clock(1767225600000);  // 2026-01-01 00:00 UTC
    EXPECT_EQ(Now(), EncodeDate(2026, 1, 1));
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        platform::SleepMs(1000);
        woke = true;
    });
    clock.WaitForSleepers(1);
    clock.SetUtcMs(1767225600000 - 86400000);  // one day back
    EXPECT_EQ(Now(), EncodeDate(2025, 12, 31));
    EXPECT_EQ(platform::MonotonicMs(), 0);
    EXPECT_EQ(clock.Sleepers(), 1);
    EXPECT_FALSE(woke);
    clock.Advance(1000);
    sleeper.join();
    EXPECT_EQ(platform::CurrentClock().UtcMs(), 1767225600000 - 86400000 + 1000);
}

TEST(TestClock, EndingMidSleepHandsTheRestToTheSystemClock) {
    std::atomic<bool> woke{false};
    std::thread sleeper;
    {
        TestClock clock;
        EXPECT_THROW(TestClock second, std::logic_error);
        sleeper = std::thread([&] {
            platform::SleepMs(60);
            woke = true;
        });
        clock.WaitForSleepers(1);
        clock.Advance(40);
    }  // the sleeper sleeps its last 20 ms on the system clock
    sleeper.join();
    EXPECT_TRUE(woke);
    // Another test clock may follow.
    TestClock next(0);
    EXPECT_EQ(platform::MonotonicMs(), 0);
    EXPECT_EQ(platform::CurrentClock().UtcMs(), 0);
}
