// The one lock type of the system: a process-local mutex, re-entrant for its owner thread.
// A mutex whose owner thread ended without releasing it counts as free (abandoned).
#pragma once

#include <memory>

class TThreadEx;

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
