// Watches a folder for the saves of one file, for the tests that kill a process in the middle of
// a save: a save begins when its temporary file ("<name>.tmp...") appears beside the file.
// Threads: onSave runs on the watch's own thread, which ends with the object.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace testing_support {

class SaveWatch {
  public:
    // onSave(n) runs when the n-th save of folder/name (since the watch began) has begun.
    SaveWatch(const std::string& folder, const std::string& name, std::function<void(int)> onSave)
        : prefix_(name + ".tmp"), onSave_(std::move(onSave)) {
        watch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch_ >= 0 && inotify_add_watch(watch_, folder.c_str(), IN_CREATE) >= 0)
            thread_ = std::thread([this] { Watch(); });
    }
    ~SaveWatch() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (watch_ >= 0) ::close(watch_);
    }
    SaveWatch(const SaveWatch&) = delete;
    SaveWatch& operator=(const SaveWatch&) = delete;

    // Whether the folder is watched.
    bool Watching() const { return thread_.joinable(); }

  private:
    void Watch() {
        int saves = 0;
        alignas(inotify_event) char buffer[4096];
        while (!stop_) {
            pollfd p{watch_, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            const ssize_t n = ::read(watch_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len && std::string(e->name).rfind(prefix_, 0) == 0) onSave_(++saves);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

    std::string prefix_;
    std::function<void(int)> onSave_;
    int watch_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testing_support
