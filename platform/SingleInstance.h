// One instance of a program per TALDO_ROOT, the stand-in for a machine-wide named mutex and the
// window message that brings the running instance to the front.
//
// The instance that runs holds an exclusive lock (flock) on RunFolder()/<name>.lock for as long
// as the object lives (the kernel drops it with a process that dies) and listens on the local
// socket RunFolder()/<name>.sock beside it. A later instance finds the lock held, asks the
// running one through the socket to come to the front and ends. The run folder belongs to the
// programs' group (MakeRunFolder); lock file and socket are made for owner and group (0660), so
// the instance of another account of that group is found and heard, and nobody else can hold
// the lock.
//
// Errors: EWin32Error with the Windows number when the run folder, the lock file or the socket
// cannot be made (5 for a run folder this account may not write).
// Thread: one object belongs to one thread (the main thread of the programs).
#pragma once

#include "platform/Posix.h"
#include "platform/Text.h"

namespace platform {

class SingleInstance {
  public:
    explicit SingleInstance(AnsiString name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock: true when this is the only instance (it holds the lock and listens from now
    // on), false when another instance holds it.
    bool Acquire();
    bool Acquired() const { return lock_.Get() >= 0; }

    // Asks the running instance to come to the front; false when none could be reached.
    bool AskRunningToComeToFront();

    // The listening socket, to be watched for readability (-1 before Acquire succeeded).
    int ListenerFd() const { return listener_.Get(); }
    // Takes the connections that wait on the listener, without blocking: true when one of them
    // asked this instance to come to the front.
    bool TakeRequests();

    AnsiString LockPath() const;
    AnsiString SocketPath() const;

  private:
    AnsiString name_;
    UniqueFd lock_;
    UniqueFd listener_;
};

}  // namespace platform
