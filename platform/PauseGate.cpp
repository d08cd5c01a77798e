#include "platform/PauseGate.h"

namespace platform {

void PauseGate::Close() {
    std::lock_guard lock(mutex_);
    if (!released_) closed_ = true;
}

void PauseGate::Open() {
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
    }
    opened_.notify_all();
}

void PauseGate::Release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        closed_ = false;
    }
    opened_.notify_all();
}

void PauseGate::Pass() {
    std::unique_lock lock(mutex_);
    if (!closed_) return;
    holding_ = true;
    opened_.wait(lock, [this] { return !closed_; });
    holding_ = false;
}

bool PauseGate::Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool PauseGate::Holding() const {
    std::lock_guard lock(mutex_);
    return holding_;
}

}  // namespace platform
