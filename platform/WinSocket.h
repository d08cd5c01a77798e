// Blocking TCP sockets as the class library offers them: the socket error, the stream over a
// connected socket with its time-out, the connection that a server socket accepted, and the
// connect of a client socket.
// Errors: every failure raises ESocketError with the class library's text.
// Thread-safety: a stream belongs to one thread; other threads end its waits only through the
// abort event it watches. TServerClientWinSocket::Close may come from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/AbortEvent.h"
#include "platform/Exceptions.h"
#include "platform/ReadBuffer.h"
#include "platform/Text.h"

// A failed socket operation. ErrorCode is the Windows socket error number (0 when none).
class ESocketError : public Exception {
  public:
    explicit ESocketError(AnsiString message, unsigned long code = 0)
        : Exception(std::move(message)), ErrorCode(code) {}
    unsigned long ErrorCode;
};

// "Windows-Socket-Fehler: <text> (<code>), in API '<api>'" for the calling thread's errno.
ESocketError SocketErrorFromErrno(const char* api);

// A blocking stream over a connected socket (which it does not own; the stream makes it block,
// each receive for kReceiveSliceMs at most, and never blocks in a send). Reads wait up to TimeOut
// milliseconds; a signalled abort event makes every wait end at once, and a receive within
// kReceiveSliceMs.
class TWinSocketStream {
  public:
    TWinSocketStream(int socket, int timeOutMs, int abortEvent = -1);
    TWinSocketStream(const TWinSocketStream&) = delete;
    TWinSocketStream& operator=(const TWinSocketStream&) = delete;

    // True when bytes are pending (or the peer closed) within ms. False when ms passed or the
    // stream was aborted.
    bool WaitForData(int ms);
    // Reads up to count bytes, waiting up to TimeOut for the first; 0 when the peer closed or
    // nothing came. Raises ESocketError on a socket failure or after an abort.
    int Read(void* buffer, int count);
    // Writes all bytes, waiting up to TimeOut for room; the number written. Raises ESocketError.
    int Write(const void* buffer, int count);

    // The bytes read ahead, waiting up to TimeOut for some when there are none: the number read
    // ahead, 0 when nothing came in time. Raises ESocketError after an abort, when the peer
    // closed, or on a socket failure. The wait is the receive itself (one system call when the
    // bytes come within kReceiveSliceMs), so an abort ends it within that time.
    size_t Receive();
    static constexpr int kReceiveSliceMs = 50;
    // The bytes read ahead and not yet taken, and taking n of them.
    std::span<const uint8_t> ReadAhead() const { return buffer_.Bytes(); }
    void Consume(size_t n) { buffer_.Consume(n); }
    // Drops the bytes read ahead.
    void DiscardPending() { buffer_.Clear(); }

    bool Aborted() const { return platform::AbortEvent::IsSignalled(abortEvent_); }
    int Handle() const { return socket_; }

    int TimeOut;

  private:
    // Fills the empty read-ahead: the bytes read, 0 when nothing came within ms, -1 when the
    // peer closed. Raises after an abort or on a failure.
    long FillReadAhead(int ms);
    // The same with receives that block for a slice at most, until TimeOut has passed.
    long ReceiveInSlices();

    int socket_;
    int abortEvent_;
    bool slices_ = false;  // the socket blocks, each receive for kReceiveSliceMs at most
    platform::ReadBuffer buffer_;
};

// A connection accepted by a server socket. Close may come from another thread: it shuts the
// connection down at once (a blocked read sees the end); the descriptor is freed with the object.
class TServerClientWinSocket {
  public:
    explicit TServerClientWinSocket(int socket);
    ~TServerClientWinSocket();
    TServerClientWinSocket(const TServerClientWinSocket&) = delete;
    TServerClientWinSocket& operator=(const TServerClientWinSocket&) = delete;

    int SocketHandle() const { return socket_; }
    bool Connected() const { return !closed_; }
    void Close();

  private:
    int socket_;
    std::atomic<bool> closed_{false};
};

// Makes a socket non-blocking with TCP_NODELAY (raises ESocketError).
void PrepareStreamSocket(int socket);

// Connects a stream socket to host:port, trying each address of the host until timeoutMs
// (read on platform's clock) is used up; a signalled abortEvent ends the wait at once
// (WSAECONNABORTED). The connected, prepared socket; the caller closes it. Raises ESocketError.
int ConnectStreamSocket(const AnsiString& host, int port, int timeoutMs, int abortEvent);
