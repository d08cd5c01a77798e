#include "platform/SharedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>

#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "platform/Posix.h"
#include "platform/RegistryStore.h"
#include "platform/ThreadOwned.h"
#include "platform/WinError.h"

namespace platform {
namespace {

std::atomic<void (*)(const AnsiString&)> gPublishHook{nullptr};

void RequireValidPath(const AnsiString& path) {
    if (!ValidPath(path)) RaiseLastWin32Error();
}

AnsiString FolderOf(const AnsiString& path) {
    AnsiString folder = FolderOfPath(path);
    return folder.empty() ? AnsiString(".") : folder;
}

void SyncFolder(const AnsiString& path) {
    UniqueFd dir(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.Get());
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the bytes to a new temporary file beside path with the given mode and flushes it;
// returns its name. Raises on failure and leaves no temporary file.
AnsiString WriteTemporary(const AnsiString& path, const std::string& bytes, mode_t mode) {
    RemoveDeadTemporaries(path);
    for (int attempt = 0;; ++attempt) {
        AnsiString tmp = TemporaryNameBeside(path);
        UniqueFd fd(
            ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            // A name left by an earlier process with our process id: take the next one.
            if (errno == EEXIST && attempt < 3) continue;
            RaiseErrno();
        }
        if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), bytes) || ::fsync(fd.Get()) != 0 ||
            ::close(fd.Release()) != 0) {
            int err = errno;
            ::unlink(tmp.c_str());
            RaiseErrno(err);
        }
        if (auto hook = gPublishHook.load()) hook(tmp);
        return tmp;
    }
}

// Writes the temporary file and renames it over path, then flushes the folder; written (when
// given) keeps the new file open.
void Publish(const AnsiString& path, const std::string& bytes, mode_t mode, UniqueFd* written) {
    RequireValidPath(path);
    AnsiString tmp = WriteTemporary(path, bytes, mode);
    UniqueFd kept;
    if (written) {
        kept.Reset(::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!kept) {
            int err = errno;
            ::unlink(tmp.c_str());
            RaiseErrno(err);
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        RaiseErrno(err);
    }
    SyncFolder(path);
    if (written) *written = std::move(kept);
}

// Whether name is base + ".tmp<pid>-<n>"; pid is set then.
bool IsTemporaryName(const char* name, const AnsiString& base, long& pid) {
    AnsiString prefix = base + ".tmp";
    if (std::string_view(name).substr(0, prefix.size()) != prefix) return false;
    const char* p = name + prefix.size();
    pid = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 10; ++p, ++digits) pid = pid * 10 + (*p - '0');
    if (digits == 0 || *p != '-' || !p[1]) return false;
    for (++p; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// ---- locks ----

constexpr int64_t kMaxPauseMs = 8;

// 0, EWOULDBLOCK on a conflict, or the errno of a failure.
int Flock(int fd, int op) {
    for (;;) {
        if (::flock(fd, op) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// The entry lock: a lock on byte 0 of the open file description (independent of flock).
int EntryLock(int fd, short type, bool wait) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) return 0;
        if (errno == EAGAIN || errno == EACCES) return EWOULDBLOCK;
        if (errno != EINTR) return errno;
    }
}

// Runs attempt(block) until it no longer reports a conflict or the deadline has passed.
template <class Attempt>
int WaitFor(long waitMs, int64_t deadline, Attempt attempt) {
    if (waitMs < 0) return attempt(true);
    for (int64_t pause = 1;; pause = std::min(pause * 2, kMaxPauseMs)) {
        int err = attempt(false);
        if (err != EWOULDBLOCK) return err;
        int64_t left = deadline - MonotonicMs();
        if (left <= 0) return err;
        SleepMs(std::min(pause, left));
    }
}

// Opens (and creates) a lock file; writable tells whether it could be opened for writing.
int OpenLockFile(const AnsiString& path, bool& writable) {
    writable = true;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) return fd;
        if (errno == EACCES || errno == EPERM) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) RaiseErrno();
            writable = false;
            return fd;
        }
        if (errno != ENOENT) RaiseErrno();
        CreateFileWhole(path, "");  // false: made by another process meanwhile
    }
    RaiseErrno(ENOENT);
}

struct ThreadLock {
    int depth = 0;
    std::unique_ptr<FileLock> lock;
};
struct ThreadLocks {
    std::map<AnsiString, ThreadLock> held;
};
std::map<AnsiString, ThreadLock>& HeldThreadLocks() {
    return ThreadOwned<ThreadLocks, ThreadLocks>().held;
}

}  // namespace

mode_t NewFileMode(const AnsiString& path) {
    struct stat folder {};
    bool shared = ::stat(FolderOf(path).c_str(), &folder) == 0 && (folder.st_mode & S_IWGRP);
    return shared ? 0664 : 0644;
}

AnsiString TemporaryNameBeside(const AnsiString& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

void RemoveDeadTemporaries(const AnsiString& path) {
    AnsiString base = NameOfPath(path);
    DIR* dir = ::opendir(FolderOf(path).c_str());
    if (!dir) return;
    const long self = static_cast<long>(::getpid());
    while (dirent* entry = ::readdir(dir)) {
        long pid = 0;
        if (!IsTemporaryName(entry->d_name, base, pid) || pid == self || pid <= 0) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still runs
        (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

AnsiString LockFileOf(const AnsiString& path) {
    return path + ".lock";
}

void WriteFileAtomically(const AnsiString& path, const std::string& bytes) {
    RequireValidPath(path);
    struct stat old {};
    WriteFileAtomically(path, bytes,
                        ::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : NewFileMode(path));
}

void WriteFileAtomically(const AnsiString& path, const std::string& bytes, mode_t mode) {
    Publish(path, bytes, mode, nullptr);
}

void WriteFileAtomically(const AnsiString& path, const std::string& bytes, UniqueFd& written) {
    RequireValidPath(path);
    struct stat old {};
    Publish(path, bytes, ::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : NewFileMode(path),
            &written);
}

bool CreateFileWhole(const AnsiString& path, const std::string& bytes) {
    RequireValidPath(path);
    AnsiString tmp = WriteTemporary(path, bytes, NewFileMode(path));
    int rc = ::link(tmp.c_str(), path.c_str());
    if (rc != 0 && (errno == EPERM || errno == EOPNOTSUPP))  // a file system without links
        rc = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    int err = errno;
    ::unlink(tmp.c_str());
    if (rc != 0) {
        if (err == EEXIST) return false;
        RaiseErrno(err);
    }
    SyncFolder(path);
    return true;
}

bool ReadWholeFile(const AnsiString& path, std::string& bytes) {
    if (!ValidPath(path)) return false;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        SetLastErrorFromErrno();
        return false;
    }
    bytes.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastErrorFromErrno();
            return false;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    return true;
}

bool MakeFolder(const AnsiString& path) {
    // A folder in a folder whose group may write is the group's as well (setgid stays).
    struct stat parent {
    }, made{};
    const bool shared = ::stat(FolderOf(path).c_str(), &parent) == 0 && (parent.st_mode & S_IWGRP);
    const mode_t mode = shared ? 0775 : 0755;
    if (::mkdir(path.c_str(), mode) != 0) return false;
    if (::stat(path.c_str(), &made) == 0 && (made.st_mode & 07777) != mode)
        (void)::chmod(path.c_str(), mode | (made.st_mode & S_ISGID));
    return true;
}

bool CreateFolders(const AnsiString& path) {
    if (path.empty()) return true;
    if (!ValidPath(path)) return false;
    size_t i = 0;
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        if (slash == AnsiString::npos) slash = path.size();
        AnsiString partial = path.substr(0, slash);
        i = slash + 1;
        if (partial.empty()) continue;
        if (!MakeFolder(partial)) {
            if (errno == EEXIST) continue;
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

void MakeRunFolder() {
    const AnsiString folder = RunFolder();
    if (!CreateFolders(folder)) RaiseLastWin32Error();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) RaiseErrno(errno);
    if (st.st_uid != ::geteuid() && ::geteuid() != 0) return;
    // A group the owner does not belong to stays as it is (EPERM); the mode is set all the same.
    const auto group = static_cast<gid_t>(RegistryGroupId());
    if (st.st_gid != group) (void)::chown(folder.c_str(), static_cast<uid_t>(-1), group);
    if (::chmod(folder.c_str(), 02775) != 0) RaiseErrno(errno);
}

FileLock::FileLock(const AnsiString& path, Mode mode) : FileLock(path, mode, kWaitForever) {
    if (!locked_) RaiseLastWin32Error();
}

FileLock::FileLock(const AnsiString& path, Mode mode, long waitMs) {
    RequireValidPath(path);
    bool writable = true;
    fd_ = OpenLockFile(path, writable);
    const int64_t deadline = MonotonicMs() + std::max(waitMs, 0L);
    // A lock file that only opens for reading takes no entry lock (it needs a writable file);
    // its lock is still the same flock.
    int err = writable ? WaitFor(waitMs, deadline,
                                 [&](bool block) { return EntryLock(fd_, F_WRLCK, block); })
                       : 0;
    if (err == 0) {
        int op = mode == Exclusive ? LOCK_EX : LOCK_SH;
        err = WaitFor(waitMs, deadline,
                      [&](bool block) { return Flock(fd_, op | (block ? 0 : LOCK_NB)); });
        if (writable) (void)EntryLock(fd_, F_UNLCK, false);
    }
    if (err == 0) {
        locked_ = true;
        return;
    }
    SetLastError(err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(err));
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

bool TakeThreadLock(const AnsiString& lockPath, long waitMs) {
    auto& locks = HeldThreadLocks();
    auto held = locks.find(lockPath);
    if (held != locks.end()) {
        ++held->second.depth;
        return true;
    }
    auto lock = std::make_unique<FileLock>(lockPath, FileLock::Exclusive, waitMs);
    if (!lock->Locked()) return false;
    locks[lockPath] = ThreadLock{1, std::move(lock)};
    return true;
}

void ReleaseThreadLock(const AnsiString& lockPath) {
    auto& locks = HeldThreadLocks();
    auto held = locks.find(lockPath);
    if (held != locks.end() && --held->second.depth == 0) locks.erase(held);
}

void SetPublishHookForTesting(void (*hook)(const AnsiString& temporary)) {
    gPublishHook = hook;
}

}  // namespace platform
