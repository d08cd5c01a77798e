#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Locations.h"
#include "platform/SharedFile.h"
#include "platform/WinError.h"

namespace platform {
namespace {

constexpr char kComeToFront = 'F';
constexpr int kRequestWaitMs = 500;  // for the byte of a caller that has connected

// The socket address of path; 206 (name too long) when it does not fit.
sockaddr_un Address(const AnsiString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        RaiseLastWin32Error();
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}  // namespace

SingleInstance::SingleInstance(AnsiString name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    if (listener_) (void)::unlink(SocketPath().c_str());
}

AnsiString SingleInstance::LockPath() const {
    return JoinPath(RunFolder(), name_ + ".lock");
}

AnsiString SingleInstance::SocketPath() const {
    return JoinPath(RunFolder(), name_ + ".sock");
}

bool SingleInstance::Acquire() {
    if (Acquired()) return true;
    MakeRunFolder();
    const AnsiString lockPath = LockPath();
    UniqueFd lock(::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660));
    if (!lock) RaiseErrno(errno);
    struct stat st {};
    if (::fstat(lock.Get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0660)
        (void)::fchmod(lock.Get(), 0660);
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        RaiseErrno(errno);
    }

    // The lock is ours: a socket left there belongs to an instance that has ended.
    const AnsiString socketPath = SocketPath();
    const sockaddr_un address = Address(socketPath);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) RaiseErrno(errno);
    if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT) RaiseErrno(errno);
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        RaiseErrno(errno);
    if (::chmod(socketPath.c_str(), 0660) != 0 || ::listen(listener.Get(), 4) != 0) {
        const int err = errno;
        (void)::unlink(socketPath.c_str());
        RaiseErrno(err);
    }
    lock_ = std::move(lock);
    listener_ = std::move(listener);
    return true;
}

bool SingleInstance::AskRunningToComeToFront() {
    sockaddr_un address{};
    try {
        address = Address(SocketPath());
    } catch (const EWin32Error&) {
        return false;
    }
    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s || ::connect(s.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    return ::send(s.Get(), &kComeToFront, 1, MSG_NOSIGNAL) == 1;
}

bool SingleInstance::TakeRequests() {
    bool comeToFront = false;
    while (listener_) {
        UniqueFd caller(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!caller) break;  // none waits (EAGAIN), or it gave up meanwhile
        pollfd p{caller.Get(), POLLIN, 0};
        char request = 0;
        if (::poll(&p, 1, kRequestWaitMs) == 1 && ::recv(caller.Get(), &request, 1, 0) == 1 &&
            request == kComeToFront)
            comeToFront = true;
    }
    return comeToFront;
}

}  // namespace platform
