// Driving a platform::TestClock from a test: the clock moves on only while a thread sleeps on it
// and no other thread of the process can run, as time passes in a simulation once nothing is
// left to do before the next sleep ends. A driven clock thus never runs ahead of work that takes
// real time: a save under a table lock, a simulator's reply, a thread that was just woken.
// Threads of other processes are not seen.
// Thread-safe: any thread may call them; the caller itself is not counted.
#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace testing_support {

// Whether every thread of this process but the caller waits in the kernel (for a lock, a
// condition, the clock, a socket, a pause): none runs, is ready to run or is in a disk wait.
bool OtherThreadsBlocked();

// Moves clock on by ms when a thread sleeps on it and every other thread is blocked (looked at
// twice, so that a thread woken between two looks is seen); whether it moved.
bool AdvanceWhenIdle(platform::TestClock& clock, int64_t ms);

}  // namespace testing_support
