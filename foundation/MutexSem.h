// The one lock type of the system: a process-local mutex, re-entrant for its owner thread.
// A mutex whose owner thread ended without releasing it counts as free (abandoned).
#pragma once

#include <functional>
#include <memory>

class TThreadEx;

// Runs wait(slice) for the slices of a wait of ms: ms / 100 slices of 100 ms, then one of
// ms % 100 when that is not 0; a single slice of ms when ms < 100. Stops as soon as wait
// returns true and returns whether it did.
bool SlicedWait(unsigned long ms, const std::function<bool(unsigned long slice)>& wait);

class TMutexSem {
  public:
    TMutexSem();
    ~TMutexSem();
    TMutexSem(const TMutexSem&) = delete;
    TMutexSem& operator=(const TMutexSem&) = delete;

    // One wait of ms; raises "Mutex - Timeout".
    void Access(unsigned long ms);
    // Sliced wait; raises EUserAbort as soon as thread is terminated (also before the first
    // slice), "Mutex - Timeout" when the time is used up.
    void Access(TThreadEx* thread, unsigned long ms);
    // Sliced wait; false on time-out.
    bool Access2(unsigned long ms);
    // Raises the Windows error ERROR_NOT_OWNER when the calling thread does not own the mutex.
    void Release();

    struct Core;

  private:
    bool TryAcquire(unsigned long ms);

    std::shared_ptr<Core> core_;
};
