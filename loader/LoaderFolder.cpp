#include "loader/internal/LoaderFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "loader/internal/LoaderParts.h"

namespace loader_internal {
namespace {

constexpr int kAttempts = 16;

platform::UniqueFd OpenFolder(const AnsiString& path) {
    return platform::UniqueFd(
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Whether the open folder is this user's private folder and still stands at path.
bool StandsAt(int fd, const AnsiString& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino && S_ISDIR(held.st_mode) &&
           held.st_uid == ::geteuid() && (held.st_mode & 077) == 0;
}

// The pid of a name prefix + decimal digits + mark + six characters (what mkdtemp puts there);
// 0 for any other name.
long PidOfName(const std::string& name, const std::string& prefix, char mark) {
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    size_t at = prefix.size();
    const size_t digits = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - digits < 9) ++at;
    if (at == digits || at >= name.size() || name[at] != mark || name.size() - at - 1 != 6)
        return 0;
    return std::stol(name.substr(digits, at - digits));
}

// Whether no process of that id runs (as this process sees them).
bool ProcessGone(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

OwnedFolder::OwnedFolder(const AnsiString& parent, const char* prefix) {
    // Made under a name that the clean-up takes only from a process that is gone, locked, and
    // then given its name: the clean-up never meets the folder unlocked under that name.
    const std::string stem = prefix + std::to_string(::getpid());
    for (int attempt = 1;; ++attempt) {
        const AnsiString made = MakePrivateFolder(parent, (stem + ".").c_str());
        platform::UniqueFd fd = OpenFolder(made);
        if (!fd) {
            const int err = errno;
            ::rmdir(made.c_str());
            RaiseErrno(err);
        }
        // A file system without locks: the folder stays unlocked (the clean-up cannot lock it).
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) fd.Reset();
        AnsiString path = parent + "/" + stem + "-" + made.substr(made.size() - 6);
        if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
            const int err = errno;
            ::rmdir(made.c_str());
            if ((err == EEXIST || err == ENOENT) && attempt < kAttempts) continue;
            RaiseErrno(err);
        }
        path_ = std::move(path);
        lock_ = std::move(fd);
        return;
    }
}

bool OwnedFolder::Intact() const {
    if (lock_) return StandsAt(lock_.Get(), path_);
    return IsPrivateFolder(path_);
}

void OwnedFolder::Remove() noexcept {
    if (!path_.empty() && Intact()) RemoveFolderTree(path_);
    path_.clear();
    lock_.Reset();
}

void RemoveAbandonedFolders(const AnsiString& parent, const char* prefix) noexcept {
    try {
        std::error_code error;
        for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            // Its name, or the one it is made under until it is locked (then only when its
            // process is gone).
            const long named = PidOfName(name, prefix, '-');
            const long making = PidOfName(name, prefix, '.');
            if (!named && !(making && ProcessGone(making))) continue;
            const AnsiString path = parent + "/" + name;
            const platform::UniqueFd fd = OpenFolder(path);
            // A folder that its loader holds, or one of another user, stays.
            if (!fd || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || !StandsAt(fd.Get(), path))
                continue;
            RemoveFolderTree(path);
        }
    } catch (...) {
        // A clean-up that fails leaves the rest for the next start.
    }
}

}  // namespace loader_internal
