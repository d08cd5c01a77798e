// The stand-in for suspending and resuming a thread. Linux cannot stop a thread at an arbitrary
// point safely (it may hold the heap, a log or a table lock), so the thread waits itself at its
// gates, points where it holds no lock, while the gate is closed; whatever it has open (a line,
// a connection) stays open meanwhile.
// Threads: Close, Open, Release and the queries from any thread; Pass from the thread the gate
// belongs to.
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

class PauseGate {
  public:
    // The owner holds at its next Pass until Open.
    void Close();
    void Open();
    // Opens the gate for good (the owner is ending): Close has no effect any more.
    void Release();
    // Waits (in real time) while the gate is closed.
    void Pass();

    bool Closed() const;
    // Whether the owner waits at the gate now.
    bool Holding() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool closed_ = false;
    bool released_ = false;
    bool holding_ = false;
};

}  // namespace platform
