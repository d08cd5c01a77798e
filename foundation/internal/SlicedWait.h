// The sliced wait of the mutex and the thread sleep: a wait of ms cut into slices, so that a
// waiter notices a termination within one slice.
// Thread-safe: runs on the caller's thread only.
#pragma once

#include <functional>

// Runs wait(slice) for the slices of a wait of ms: ms / 100 slices of 100 ms, then one of
// ms % 100 when that is not 0; a single slice of ms when ms < 100. Stops as soon as wait
// returns true and returns whether it did.
bool SlicedWait(unsigned long ms, const std::function<bool(unsigned long slice)>& wait);
