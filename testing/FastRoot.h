// A TestRoot on tmpfs (/dev/shm) where the machine has one, for tests that save a file thousands
// of times: every atomic save is flushed to disk, which tmpfs does at no cost. Elsewhere it is
// an ordinary TestRoot.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "testing/TestRoot.h"

namespace testing_support {

class FastRoot {
  public:
    FastRoot() {
        const char* tmp = std::getenv("TMPDIR");
        if (tmp) saved_ = tmp;
        had_ = tmp != nullptr;
        struct stat st {};
        if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
            setenv("TMPDIR", "/dev/shm", 1);
        root_ = std::make_unique<TestRoot>();
    }
    ~FastRoot() {
        root_.reset();
        if (had_)
            setenv("TMPDIR", saved_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    FastRoot(const FastRoot&) = delete;
    FastRoot& operator=(const FastRoot&) = delete;

    const std::string& Path() const { return root_->Path(); }
    std::string operator/(const std::string& relative) const { return *root_ / relative; }

  private:
    std::string saved_;
    bool had_ = false;
    std::unique_ptr<TestRoot> root_;
};

}  // namespace testing_support
