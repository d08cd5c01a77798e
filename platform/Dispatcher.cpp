#include "platform/Dispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {
namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> items;
    std::function<void()> wake;
    std::thread::id main;
    bool mainSet = false;
};

Queue& Q() {
    static Queue* q = new Queue;  // lives to the very end of the process
    return *q;
}

}  // namespace

void SetMainThread() {
    std::lock_guard lock(Q().mutex);
    Q().main = std::this_thread::get_id();
    Q().mainSet = true;
}

bool IsMainThread() {
    std::lock_guard lock(Q().mutex);
    if (!Q().mainSet) {
        Q().main = std::this_thread::get_id();
        Q().mainSet = true;
    }
    return Q().main == std::this_thread::get_id();
}

void Post(std::function<void()> fn) {
    std::function<void()> wake;
    {
        std::lock_guard lock(Q().mutex);
        Q().items.push_back(std::move(fn));
        wake = Q().wake;
    }
    Q().posted.notify_all();
    if (wake) wake();
}

void Synchronize(const std::function<void()>& fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    // The call lives on this thread's stack: the main thread touches it only until it has
    // signalled under the lock, and this thread waits for that signal before it returns.
    struct Call {
        std::mutex m;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr error;
    } call;
    Post([&call, &fn] {
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(call.m);
        call.error = std::move(error);
        call.finished = true;
        call.done.notify_all();
    });
    std::unique_lock lock(call.m);
    call.done.wait(lock, [&] { return call.finished; });
    if (call.error) std::rethrow_exception(std::exchange(call.error, nullptr));
}

bool ProcessOneMessage() {
    std::function<void()> fn;
    {
        std::lock_guard lock(Q().mutex);
        if (Q().items.empty()) return false;
        fn = std::move(Q().items.front());
        Q().items.pop_front();
    }
    fn();
    return true;
}

bool ProcessMessages() {
    bool any = false;
    while (ProcessOneMessage()) any = true;
    return any;
}

bool WaitAndProcessMessages(int timeoutMs) {
    {
        std::unique_lock lock(Q().mutex);
        Q().posted.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [] { return !Q().items.empty(); });
    }
    return ProcessMessages();
}

void SetWakeHook(std::function<void()> hook) {
    std::lock_guard lock(Q().mutex);
    Q().wake = std::move(hook);
}

}  // namespace platform
