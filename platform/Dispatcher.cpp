#include "Dispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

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
    struct Call {
        std::mutex m;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    Post([call, &fn] {
        try {
            fn();
        } catch (...) {
            call->error = std::current_exception();
        }
        std::lock_guard lock(call->m);
        call->finished = true;
        call->done.notify_all();
    });
    std::unique_lock lock(call->m);
    call->done.wait(lock, [&] { return call->finished; });
    if (call->error) std::rethrow_exception(call->error);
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
        Q().posted.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !Q().items.empty(); });
    }
    return ProcessMessages();
}

void SetWakeHook(std::function<void()> hook) {
    std::lock_guard lock(Q().mutex);
    Q().wake = std::move(hook);
}

}  // namespace platform
