// A second process that holds a file open with a share mode, or the lock of a lock file, until
// the object ends, for tests of the sharing rules between the service and the management
// program.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/FileSystem.h"
#include "platform/SharedFile.h"

namespace testing_support {

class FileHolder {
  public:
    FileHolder(const std::string& path, platform::FileShare share)
        : FileHolder([&] {
              return platform::OpenFile(path, platform::FileAccess::ReadWrite, share,
                                        platform::OPEN_ALWAYS) >= 0;
          }) {}
    // Holds the exclusive lock of the lock file (platform::FileLock; one try).
    static std::unique_ptr<FileHolder> Locking(const std::string& lockFile) {
        return std::unique_ptr<FileHolder>(new FileHolder([&] {
            static std::optional<platform::FileLock> lock;  // the child's, until it ends
            lock.emplace(lockFile, platform::FileLock::Exclusive, 0);
            return lock->Locked();
        }));
    }
    ~FileHolder() { Release(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool Opened() const { return opened_; }
    // Ends the holding process (the file is closed when this returns).
    void Release() {
        if (pid_ <= 0) return;
        ::close(done_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    // The child runs take (what it takes stays held until the child ends); Opened() is its result.
    explicit FileHolder(const std::function<bool()>& take) {
        int ready[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            char c = 'n';
            try {
                if (take()) c = 'y';
            } catch (...) {
            }
            (void)!::write(ready[1], &c, 1);
            (void)!::read(done[0], &c, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        char c = 0;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        done_ = done[1];
        opened_ = c == 'y';
    }

    pid_t pid_ = -1;
    int done_ = -1;
    bool opened_ = false;
};

}  // namespace testing_support
