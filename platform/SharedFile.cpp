#include "platform/SharedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/Posix.h"
#include "platform/WinError.h"

namespace platform {
namespace {

AnsiString FolderOf(const AnsiString& path) {
    size_t slash = path.rfind('/');
    if (slash == AnsiString::npos) return ".";
    return slash == 0 ? AnsiString("/") : path.substr(0, slash);
}

}  // namespace

void WriteFileAtomically(const AnsiString& path, const std::string& bytes) {
    static std::atomic<unsigned> counter{0};
    AnsiString tmp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) RaiseErrno();
    // Keep the mode of the file being replaced (a shared folder grants group rights).
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            errno = err;
            RaiseErrno();
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        RaiseErrno();
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        RaiseErrno();
    }
    int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

bool ReadWholeFile(const AnsiString& path, std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    bytes.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastErrorFromErrno();
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool CreateFolders(const AnsiString& path) {
    if (path.empty()) return true;
    AnsiString partial;
    size_t i = 0;
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        if (slash == AnsiString::npos) slash = path.size();
        partial = path.substr(0, slash);
        i = slash + 1;
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            SetLastErrorFromErrno();
            return false;
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

FileLock::FileLock(const AnsiString& path, Mode mode) : FileLock(path, mode, false) {
    if (!locked_) RaiseLastWin32Error();
}

FileLock::FileLock(const AnsiString& path, Mode mode, bool tryOnly) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) RaiseErrno();
    int op = (mode == Exclusive ? LOCK_EX : LOCK_SH) | (tryOnly ? LOCK_NB : 0);
    while (::flock(fd_, op) != 0) {
        if (errno == EINTR) continue;
        SetLastError(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(errno));
        return;
    }
    locked_ = true;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

}  // namespace platform
