#include "testing/ClockDriver.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace testing_support {

namespace {

// The state letter of a thread (R running or ready, D disk wait, S waiting, ...); 0 when the
// thread is gone.
char ThreadState(const char* tid) {
    const std::string path = std::string("/proc/self/task/") + tid + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buffer[n] = '\0';
    // The name in brackets may hold anything: the state follows the last ") ".
    const char* close = std::strrchr(buffer, ')');
    return close && close[1] == ' ' ? close[2] : 0;
}

}  // namespace

bool OtherThreadsBlocked() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return false;
    const std::string self = std::to_string(::gettid());
    bool blocked = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || self == entry->d_name) continue;
        const char state = ThreadState(entry->d_name);
        if (state == 'R' || state == 'D') {
            blocked = false;
            break;
        }
    }
    ::closedir(dir);
    return blocked;
}

bool AdvanceWhenIdle(platform::TestClock& clock, int64_t ms) {
    if (clock.Sleepers() == 0 || !OtherThreadsBlocked() || !OtherThreadsBlocked()) return false;
    clock.Advance(ms);
    return true;
}

ClockDriverThread::ClockDriverThread(platform::TestClock& clock, int64_t stepMs)
    : step_(stepMs), thread_([this, &clock] {
          while (!ending_) {
              const int64_t step = step_;
              if (step <= 0 || !AdvanceWhenIdle(clock, step))
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
      }) {}

ClockDriverThread::~ClockDriverThread() {
    ending_ = true;
    thread_.join();
}

}  // namespace testing_support
