#include "link/WinSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/MessageBoxes.h"
#include "platform/Format.h"
#include "platform/WinError.h"

ESocketError SocketErrorFromErrno(const char* api) {
    const unsigned long code = WinErrorFromErrno(errno, true);
    return ESocketError(
        Format("Windows-Socket-Fehler: %s (%d), in API '%s'",
               SystemMessage(static_cast<long>(code)), static_cast<long long>(code), api),
        code);
}

void PrepareStreamSocket(int socket) {
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0)
        throw SocketErrorFromErrno("fcntl");
    const int one = 1;
    // Not every stream socket is TCP (a test may hand in a local socket pair).
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TWinSocketStream::TWinSocketStream(int socket, int timeOutMs, int abortEvent)
    : TimeOut(timeOutMs), socket_(socket), abortEvent_(abortEvent) {}

bool TWinSocketStream::WaitForData(int ms) {
    if (!buffer_.Empty()) return true;
    switch (link_io::WaitForFd(socket_, POLLIN, abortEvent_, ms)) {
        case link_io::WaitResult::Ready:
            return true;
        case link_io::WaitResult::Failed:
            throw SocketErrorFromErrno("select");
        default:
            return false;
    }
}

int TWinSocketStream::Read(void* buffer, int count) {
    if (count <= 0) return 0;
    if (buffer_.Empty()) {
        if (Aborted()) throw ESocketError("Socket-Verbindung abgebrochen", WSAECONNABORTED);
        if (!WaitForData(TimeOut)) {
            if (Aborted()) throw ESocketError("Socket-Verbindung abgebrochen", WSAECONNABORTED);
            return 0;
        }
        const long n = buffer_.FillSocket(socket_);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            throw SocketErrorFromErrno("recv");
        }
    }
    return static_cast<int>(buffer_.Take(buffer, static_cast<size_t>(count)));
}

int TWinSocketStream::Write(const void* buffer, int count) {
    const char* p = static_cast<const char*>(buffer);
    int done = 0;
    while (done < count) {
        const ssize_t n = send(socket_, p + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw SocketErrorFromErrno("send");
        switch (link_io::WaitForFd(socket_, POLLOUT, abortEvent_, TimeOut)) {
            case link_io::WaitResult::Ready:
                break;
            case link_io::WaitResult::Aborted:
                throw ESocketError("Socket-Verbindung abgebrochen", WSAECONNABORTED);
            case link_io::WaitResult::Failed:
                throw SocketErrorFromErrno("select");
            case link_io::WaitResult::TimedOut:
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
