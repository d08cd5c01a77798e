#include "foundation/MutexSem.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ExceptionEx.h"
#include "foundation/TThreadEx.h"
#include "foundation/internal/SlicedWait.h"
#include "platform/ThreadOwned.h"
#include "platform/WinError.h"

struct TMutexSem::Core {
    std::mutex m;
    std::condition_variable freed;
    std::thread::id owner;
    unsigned long count = 0;
};

namespace {

// The mutexes the current thread owns; those still owned when it ends are abandoned.
struct OwnedMutexes {
    std::vector<std::weak_ptr<TMutexSem::Core>> cores;
    ~OwnedMutexes() {
        const auto me = std::this_thread::get_id();
        for (auto& weak : cores) {
            auto core = weak.lock();
            if (!core) continue;
            std::lock_guard lock(core->m);
            if (core->owner != me) continue;
            core->owner = {};
            core->count = 0;
            core->freed.notify_one();
        }
    }
};
// The thread's own list (platform/ThreadOwned.h: also for a thread that takes a mutex after its
// thread-local objects are gone, the main thread at the program's end).
OwnedMutexes& Owned() {
    return platform::ThreadOwned<OwnedMutexes, OwnedMutexes>();
}

}  // namespace

bool SlicedWait(unsigned long ms, const std::function<bool(unsigned long slice)>& wait) {
    unsigned long slices = ms / 100, rest = ms % 100;
    if (slices == 0) return wait(ms);
    for (unsigned long i = 0; i < slices; ++i)
        if (wait(100)) return true;
    return rest != 0 && wait(rest);
}

TMutexSem::TMutexSem() : core_(std::make_shared<Core>()) {}

TMutexSem::~TMutexSem() {
    std::lock_guard lock(core_->m);
    if (core_->count != 0 && core_->owner != std::this_thread::get_id())
        std::fprintf(stderr, "TMutexSem: Mutex beim Schließen von einem anderen Thread belegt\n");
}

bool TMutexSem::TryAcquire(unsigned long ms) {
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(core_->m);
    if (core_->count != 0 && core_->owner == me) {
        ++core_->count;
        return true;
    }
    if (!core_->freed.wait_for(lock, std::chrono::milliseconds(ms),
                               [this] { return core_->count == 0; }))
        return false;
    core_->owner = me;
    core_->count = 1;
    auto& cores = Owned().cores;
    std::erase_if(cores, [](const auto& weak) { return weak.expired(); });
    cores.push_back(core_);
    return true;
}

void TMutexSem::Access(unsigned long ms) {
    if (!TryAcquire(ms)) throw Exception("Mutex - Timeout");
}

void TMutexSem::Access(TThreadEx* thread, unsigned long ms) {
    bool acquired = SlicedWait(ms, [&](unsigned long slice) {
        if (thread && thread->Terminated()) throw EUserAbort();
        return TryAcquire(slice);
    });
    if (!acquired) throw Exception("Mutex - Timeout");
}

bool TMutexSem::Access2(unsigned long ms) {
    return SlicedWait(ms, [&](unsigned long slice) { return TryAcquire(slice); });
}

void TMutexSem::Release() {
    {
        std::lock_guard lock(core_->m);
        if (core_->count != 0 && core_->owner == std::this_thread::get_id()) {
            if (--core_->count == 0) {
                core_->owner = {};
                std::erase_if(Owned().cores,
                              [this](const auto& weak) { return weak.lock() == core_; });
                core_->freed.notify_one();
            }
            return;
        }
    }
    SetLastError(ERROR_NOT_OWNER);
    RaiseLastWin32Error();
}
