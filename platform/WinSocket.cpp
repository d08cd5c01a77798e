#include "platform/WinSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Poll.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

// The system text of an error without its line end and final full stop, as the class library
// gives it (empty for an unknown error).
AnsiString SysErrorMessage(unsigned long code) {
    AnsiString text;
    if (!SystemErrorText(code, text)) return "";
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

ESocketError Aborted() {
    return ESocketError(LoadStr(74408), WSAECONNABORTED);
}

// Waits until a non-blocking connect of s has ended and raises its failure.
void FinishConnect(int s, int64_t deadline, int abortEvent) {
    for (;;) {
        const int64_t left = deadline - platform::MonotonicMs();
        if (left <= 0) {
            errno = ETIMEDOUT;
            throw SocketErrorFromErrno("connect");
        }
        switch (platform::WaitForFd(s, POLLOUT, abortEvent, static_cast<int>(left))) {
            case platform::WaitResult::Ready: {
                int error = 0;
                socklen_t len = sizeof error;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                    throw SocketErrorFromErrno("connect");
                if (error != 0) {
                    errno = error;
                    throw SocketErrorFromErrno("connect");
                }
                return;
            }
            case platform::WaitResult::Aborted:
                throw Aborted();
            case platform::WaitResult::Failed:
                throw SocketErrorFromErrno("select");
            case platform::WaitResult::TimedOut:
                break;  // the deadline is checked on the clock above
        }
    }
}

}  // namespace

ESocketError SocketErrorFromErrno(const char* api) {
    const unsigned long code = WinErrorFromErrno(errno, true);
    return ESocketError(
        Format(LoadStr(74407), SysErrorMessage(code), static_cast<long long>(code), api), code);
}

void PrepareStreamSocket(int socket) {
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0)
        throw SocketErrorFromErrno("fcntl");
    const int one = 1;
    // Not every stream socket is TCP (a test may hand in a local socket pair).
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int ConnectStreamSocket(const AnsiString& host, int port, int timeoutMs, int abortEvent) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const AnsiString service = IntToStr(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
        throw ESocketError(Format(LoadStr(74407), gai_strerror(rc),
                                  static_cast<long long>(WSAHOST_NOT_FOUND), "lookup"),
                           WSAHOST_NOT_FOUND);
    }
    const int64_t deadline = platform::MonotonicMs() + timeoutMs;
    ESocketError failure("", 0);
    bool failed = false;
    int connected = -1;
    for (addrinfo* a = list; a && connected < 0; a = a->ai_next) {
        const int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            failure = SocketErrorFromErrno("socket");
            failed = true;
            continue;
        }
        try {
            PrepareStreamSocket(s);
            if (connect(s, a->ai_addr, a->ai_addrlen) != 0) {
                if (errno != EINPROGRESS) throw SocketErrorFromErrno("connect");
                FinishConnect(s, deadline, abortEvent);
            }
            connected = s;
        } catch (const ESocketError& e) {
            close(s);
            failure = e;
            failed = true;
            if (e.ErrorCode == WSAECONNABORTED) break;
        }
    }
    freeaddrinfo(list);
    if (connected < 0) {
        if (failed) throw failure;
        throw ESocketError(LoadStr(30076));
    }
    return connected;
}

TWinSocketStream::TWinSocketStream(int socket, int timeOutMs, int abortEvent)
    : TimeOut(timeOutMs), socket_(socket), abortEvent_(abortEvent) {
    // A receive that waits itself saves the wait before it; a socket that cannot be set so is
    // waited for first.
    const timeval slice{0, kReceiveSliceMs * 1000};
    const int flags = fcntl(socket, F_GETFL);
    slices_ = flags >= 0 &&
              setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) == 0 &&
              fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool TWinSocketStream::WaitForData(int ms) {
    if (!buffer_.Empty()) return true;
    switch (platform::WaitForFd(socket_, POLLIN, abortEvent_, ms)) {
        case platform::WaitResult::Ready:
            return true;
        case platform::WaitResult::Failed:
            throw SocketErrorFromErrno("select");
        default:
            return false;
    }
}

long TWinSocketStream::FillReadAhead(int ms) {
    // The wait sees a signalled abort before the data.
    if (!WaitForData(ms)) {
        if (Aborted()) throw ::Aborted();
        return 0;
    }
    const long n = buffer_.FillSocket(socket_, MSG_DONTWAIT);
    if (n == 0) return -1;
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        throw SocketErrorFromErrno("recv");
    }
    return n;
}

int TWinSocketStream::Read(void* buffer, int count) {
    if (count <= 0) return 0;
    if (buffer_.Empty() && FillReadAhead(TimeOut) <= 0) return 0;
    return static_cast<int>(buffer_.Take(buffer, static_cast<size_t>(count)));
}

long TWinSocketStream::ReceiveInSlices() {
    // The clock is read only once a receive came back empty: one that timed out has waited its
    // slice, one that a signal cut short less.
    std::chrono::steady_clock::time_point end;
    bool timed = false;
    for (;;) {
        const long n = buffer_.FillSocket(socket_);
        if (n > 0) return n;
        if (n == 0) return -1;
        const int error = errno;
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR)
            throw SocketErrorFromErrno("recv");
        if (Aborted()) throw ::Aborted();
        const auto now = std::chrono::steady_clock::now();
        if (!timed)
            end = now + std::chrono::milliseconds(TimeOut) -
                  std::chrono::milliseconds(error == EINTR ? 0 : kReceiveSliceMs);
        timed = true;
        if (now >= end) return 0;
    }
}

size_t TWinSocketStream::Receive() {
    if (!buffer_.Empty()) return buffer_.Pending();
    const long n =
        slices_ && TimeOut >= kReceiveSliceMs ? ReceiveInSlices() : FillReadAhead(TimeOut);
    if (n < 0) throw ESocketError("Socket-Verbindung abgerissen");
    return static_cast<size_t>(n);
}

int TWinSocketStream::Write(const void* buffer, int count) {
    const char* p = static_cast<const char*>(buffer);
    int done = 0;
    while (done < count) {
        const ssize_t n =
            send(socket_, p + done, static_cast<size_t>(count - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw SocketErrorFromErrno("send");
        switch (platform::WaitForFd(socket_, POLLOUT, abortEvent_, TimeOut)) {
            case platform::WaitResult::Ready:
                break;
            case platform::WaitResult::Aborted:
                throw ::Aborted();
            case platform::WaitResult::Failed:
                throw SocketErrorFromErrno("select");
            case platform::WaitResult::TimedOut:
                return done;
        }
    }
    return done;
}

TServerClientWinSocket::TServerClientWinSocket(int socket) : socket_(socket) {}

TServerClientWinSocket::~TServerClientWinSocket() {
    Close();
    if (socket_ >= 0) close(socket_);
}

void TServerClientWinSocket::Close() {
    if (!closed_.exchange(true) && socket_ >= 0) shutdown(socket_, SHUT_RDWR);
}
