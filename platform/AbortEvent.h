// An event that one thread signals to end the waits of another: the stand-in for the Windows
// event with which a blocking call is cancelled (an eventfd here). A wait watches Fd() (see
// platform/Poll.h); the signal stays until Reset.
// No errors are raised: when no eventfd can be made, Fd() is -1 and the event never fires.
// Thread-safe: Signal and IsSignalled from any thread; Reset by the owner.
#pragma once

#include "platform/Posix.h"

namespace platform {

class AbortEvent {
  public:
    AbortEvent();

    int Fd() const { return fd_.Get(); }
    void Signal();
    void Reset();
    bool IsSignalled() const { return IsSignalled(Fd()); }

    // Whether the eventfd fd is signalled (without consuming the signal); false for -1.
    static bool IsSignalled(int fd);

  private:
    UniqueFd fd_;
};

}  // namespace platform
