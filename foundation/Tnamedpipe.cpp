#include "foundation/Tnamedpipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/ExceptionEx.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

constexpr int kWaitMs = 1000;
constexpr int kInstances = 2;
constexpr char kAdmitted = 1;
constexpr char kRefused = 0;

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(unsigned long code) {
    throw EWin32ErrorEx(code);
}

// errno of a pipe operation as a Windows error.
[[noreturn]] void FailErrno() {
    switch (errno) {
        case EPIPE:
        case ECONNRESET:
            Fail(ERROR_BROKEN_PIPE);
        case EMSGSIZE:
            Fail(ERROR_INSUFFICIENT_BUFFER);
        default:
            Fail(WinErrorFromErrno(errno));
    }
}

template <class F>
auto Prefixed(const char* prefix, F&& f) {
    try {
        return f();
    } catch (Exception& e) {
        e.Message = AnsiString(prefix) + " " + e.Message;
        throw;
    }
}

int RemainingMs(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// poll() of one descriptor; the revents, 0 on time-out. Interrupted waits go on until the deadline.
short WaitFor(int fd, short events, int ms) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, RemainingMs(deadline));
        if (n > 0) return p.revents;
        if (n == 0) return 0;
        if (errno != EINTR) FailErrno();
    }
}

sockaddr_un Address(const AnsiString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) Fail(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Whether a server holds the instance's lock.
bool InstanceHeld(const AnsiString& lockPath) {
    int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

TNamedPipe::TNamedPipe(const AnsiString& name, int server, const TPipeSecurity* attributes)
    : name_(name), fullName_(platform::JoinPath(platform::RunFolder(), name)), server_(server) {
    if (attributes)
        allowed_ = attributes->AllowedUids;
    else
        allowed_ = {geteuid(), 0};
    Prefixed("PipeConstructor", [&] {
        try {
            if (name_.empty() || name_.find('/') != AnsiString::npos || name_ == "." ||
                name_ == "..")
                Fail(ERROR_INVALID_NAME);
            if (server_)
                Prefixed("CreateNamedPipe", [&] { CreateServer(); });
            else
                OpenClient();
        } catch (...) {
            Close();
            throw;
        }
    });
}

TNamedPipe::~TNamedPipe() {
    Close();
}

AnsiString TNamedPipe::InstancePath(int instance) const {
    return fullName_ + "." + IntToStr(instance);
}

void TNamedPipe::CreateServer() {
    try {
        platform::MakeRunFolder();
    } catch (const EWin32Error& e) {
        throw EWin32ErrorEx(e.ErrorCode);
    }
    for (int instance = 1; instance <= kInstances; ++instance) {
        AnsiString lockPath = InstancePath(instance) + ".lock";
        int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) FailErrno();
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lockFd_ = fd;
            instance_ = instance;
            Listen();
            return;
        }
        int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) Fail(WinErrorFromErrno(err));
    }
    Fail(ERROR_PIPE_BUSY);
}

void TNamedPipe::Listen() {
    AnsiString path = InstancePath(instance_);
    sockaddr_un address = Address(path);
    // A socket file left by an ended server; the instance lock says nobody serves it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) FailErrno();
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) FailErrno();
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(listenFd_, kInstances) != 0) {
        int err = errno;
        CloseFd(listenFd_);
        errno = err;
        FailErrno();
    }
}

void TNamedPipe::StopListening() {
    if (listenFd_ < 0) return;
    CloseFd(listenFd_);
    ::unlink(InstancePath(instance_).c_str());
}

void TNamedPipe::Disconnect() {
    CloseFd(fd_);
}

void TNamedPipe::OpenClient() {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (true) {
        bool serverExists = false;
        for (int instance = 1; instance <= kInstances; ++instance) {
            AnsiString path = InstancePath(instance);
            sockaddr_un address = Address(path);
            fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd_ < 0) FailErrno();
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                int err = errno;
                CloseFd(fd_);
                if (err == EACCES || err == EPERM) Fail(ERROR_ACCESS_DENIED);
                if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN)
                    Fail(WinErrorFromErrno(err));
                // Busy (not listening, or its queue full) or gone.
                if (err == EAGAIN || InstanceHeld(path + ".lock")) serverExists = true;
                continue;
            }
            serverExists = true;
            char answer = kRefused;
            ssize_t n = -1;
            if (WaitFor(fd_, POLLIN, RemainingMs(deadline)) != 0)
                n = ::recv(fd_, &answer, 1, MSG_DONTWAIT);
            if (n == 1 && answer == kAdmitted) return;
            CloseFd(fd_);
            if (n == 1) Fail(ERROR_ACCESS_DENIED);
            // No answer: the instance stopped listening before it took this connection.
        }
        if (!serverExists) Fail(ERROR_FILE_NOT_FOUND);
        if (RemainingMs(deadline) == 0) Fail(ERROR_SEM_TIMEOUT);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, RemainingMs(deadline))));
    }
}

void TNamedPipe::Close() {
    CloseFd(fd_);
    if (server_ && instance_ != 0) StopListening();
    CloseFd(lockFd_);
    instance_ = 0;
}

bool TNamedPipe::Connect() {
    return Prefixed("PipeConnect", [&] {
        if (!server_ || instance_ == 0) Fail(ERROR_INVALID_HANDLE);
        if (fd_ >= 0) {
            // The client has gone (and left no message): disconnect, listen again.
            char next;
            if ((WaitFor(fd_, POLLIN, 0) & (POLLHUP | POLLERR)) &&
                ::recv(fd_, &next, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
                Disconnect();
                Listen();
                return false;
            }
            return true;
        }
        if (listenFd_ < 0) Listen();
        if (WaitFor(listenFd_, POLLIN, kWaitMs) == 0) return false;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EAGAIN || errno == ECONNABORTED || errno == EINTR) return false;
            FailErrno();
        }
        ucred peer{};
        socklen_t length = sizeof(peer);
        bool admitted = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                        std::find(allowed_.begin(), allowed_.end(), peer.uid) != allowed_.end();
        char answer = admitted ? kAdmitted : kRefused;
        bool told = ::send(fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
        if (!admitted || !told) {
            ::close(fd);
            return false;
        }
        fd_ = fd;
        StopListening();
        return true;
    });
}

int TNamedPipe::Read(void* buffer, int size) {
    return Prefixed("PipeRead", [&] {
        if (fd_ < 0) Fail(server_ ? ERROR_PIPE_LISTENING : ERROR_INVALID_HANDLE);
        short revents = WaitFor(fd_, POLLIN, kWaitMs);
        if (revents == 0) return 0;
        iovec part{buffer, static_cast<size_t>(std::max(size, 0))};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        ssize_t n = ::recvmsg(fd_, &message, MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) return 0;
            FailErrno();
        }
        if (n == 0 && (revents & POLLHUP)) Fail(ERROR_BROKEN_PIPE);
        if (n > size) Fail(ERROR_MORE_DATA);
        return static_cast<int>(n);
    });
}

void TNamedPipe::Write(const void* buffer, unsigned length) {
    Prefixed("PipeWrite", [&] {
        if (fd_ < 0) Fail(ERROR_INVALID_HANDLE);
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        size_t written = 0;
        while (true) {
            ssize_t n = ::send(fd_, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                written = static_cast<size_t>(n);
                break;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN) FailErrno();
            if (RemainingMs(deadline) == 0 || WaitFor(fd_, POLLOUT, RemainingMs(deadline)) == 0)
                break;
        }
        if (written < length) throw Exception(Format(LoadStr(50001), name_));
    });
}

void TNamedPipe::Write(const AnsiString& text) {
    Write(text.data(), static_cast<unsigned>(text.size()));
}

void TNamedPipe::ThrowWin32ErrorEx() {
    throw EWin32ErrorEx();
}
