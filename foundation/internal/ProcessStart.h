// The start time of a process, shared by the process functions and the service queries.
// Thread-safe.
#pragma once

// The process's start time in clock ticks since boot; with the id it names one process. False
// when the process is gone or cannot be read.
bool ProcessStartTicks(int pid, unsigned long long& ticks);
