#include "loader/internal/LoaderFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Whether name is prefix, decimal digits, "-" and six characters (what mkdtemp puts there).
bool FolderName(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    size_t at = prefix.size();
    const size_t digits = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    return at > digits && at < name.size() && name[at] == '-' && name.size() - at - 1 == 6;
}

}  // namespace

OwnedFolder::OwnedFolder(const AnsiString& parent, const char* prefix) {
    const std::string stem = prefix + std::to_string(::getpid()) + "-";
    for (int attempt = 1;; ++attempt) {
        AnsiString path = MakePrivateFolder(parent, stem.c_str());
        platform::UniqueFd fd = OpenFolder(path);
        if (!fd) {
            const int err = errno;
            ::rmdir(path.c_str());
            RaiseErrno(err);
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err != EWOULDBLOCK) {
                fd.Reset();  // no locks here: the clean-up cannot lock it either
            } else {
                // Another loader's clean-up found it before the lock and removes it: a new one.
                if (attempt < kAttempts) continue;
                RaiseErrno(err);
            }
        } else if (!StandsAt(fd.Get(), path)) {
            // Removed by a clean-up between its making and the lock.
            if (attempt < kAttempts) continue;
            RaiseErrno(ENOENT);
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
            if (!FolderName(name, prefix)) continue;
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
