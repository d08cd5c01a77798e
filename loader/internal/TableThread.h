// The one thread on which the client threads of the loader's server run the spans in which their
// copy of the terminal table holds the whole file: opening it, loading it, reloading it and
// changing a record (reload, edit, save under both locks). The spans run one at a time, in the
// order asked for, and the memory a whole table takes is used again by the next span, instead
// of staying with each client thread's part of the allocator.
//
// A span waits its turn at most as long as the tables' lock would have let it wait for the others
// (2000 ms); one that waited longer is not run and raises ETableAccess "Tabelle in Benutzung".
//
// Errors: Run passes on what the span raised, as it was raised; a thread that cannot be made
// raises the Windows error. Threads: Run may be called from any thread but the table thread
// itself; the caller waits until its span has ended. The destructor waits for the spans asked
// for and ends the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace loader_internal {

class TableThread {
  public:
    TableThread() = default;
    ~TableThread();
    TableThread(const TableThread&) = delete;
    TableThread& operator=(const TableThread&) = delete;

    // Runs span on the table thread (made at the first call) and waits for its end.
    void Run(const std::function<void()>& span);

  private:
    struct Job {
        const std::function<void()>* span;
        std::chrono::steady_clock::time_point latest;  // the latest start
        std::promise<void> done;
        std::exception_ptr failure;  // what the span raised, set before done
    };
    void Serve();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Job*> jobs_;  // under mutex_
    bool stopping_ = false;  // under mutex_
    std::thread thread_;     // made under mutex_
};

}  // namespace loader_internal
