// Blocking TCP sockets of the link: the stream over a connected socket with its time-out, and a
// connection that a server socket accepted.
#pragma once

#include <atomic>

#include "link/LineIo.h"
#include "platform/Exceptions.h"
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

// A blocking stream over a connected socket (which it does not own). Reads wait up to TimeOut
// milliseconds; a signalled abort event makes every wait end at once.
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
    // A byte read ahead, without waiting; false when none is pending.
    bool TakeByte(char& c) {
        if (buffer_.Empty()) return false;
        c = static_cast<char>(buffer_.Take());
        return true;
    }
    // Drops the bytes read ahead.
    void DiscardPending() { buffer_.Clear(); }
    bool Aborted() const { return link_io::IsSignalled(abortEvent_); }
    int Handle() const { return socket_; }

    int TimeOut;

  private:
    int socket_;
    int abortEvent_;
    link_io::LineBuffer buffer_;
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
