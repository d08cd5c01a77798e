// The connection record, its open routines and the byte transport by connection kind.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/UsbSerialPorts.h"
#include "link/ASYN.h"
#include "platform/Format.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

TMutexSem KommMutex;

namespace {

constexpr int kSocketTimeoutMs = 3000;

bool IsSerialKind(uint32_t kind) {
    return kind == KommArtCom || kind == KommArtModem || kind == KommArtUsb;
}
bool IsSerialControlKind(uint32_t kind) {
    return IsSerialKind(kind) || kind == KommArtSerial;
}
bool IsStreamKind(uint32_t kind) {
    return kind == KommArtTcpIp || kind == KommArtComServer || kind == KommArtTcpIp2 ||
           kind == KommArtAccepted;
}

bool Done(TKommConnection& conn) {
    return conn.Status == KommOk;
}

// Runs f under KommMutex unless noLock.
template <class F>
void UnderKommMutex(int noLock, F&& f) {
    if (noLock) {
        f();
        return;
    }
    KommMutex.Access(1000);
    try {
        f();
    } catch (...) {
        KommMutex.Release();
        throw;
    }
    KommMutex.Release();
}

// Frees what the record still holds (an open routine on a record that was not closed).
void ReleaseLine(TKommConnection& conn) {
    delete conn.ClientSocket;  // also deletes the stream it owns
    conn.ClientSocket = nullptr;
    delete conn.Stream;
    conn.Stream = nullptr;
    delete conn.Line;
    conn.Line = nullptr;
    conn.Port.Clear();
}

// The record cleared for an open routine; a pending abort is forgotten.
void ClearRecord(TKommConnection& conn, uint32_t kind) {
    ReleaseLine(conn);
    link_io::ResetAbortEvent(conn.AbortEvent());
    conn.Kind = kind;
    conn.Status = 0;
    conn.AbortRequest = 0;
    conn.BytesRead = 0;
    conn.BytesWritten = 0;
    conn.Open = 0;
    conn.FrameVariant = 0;
    conn.SequenceCounter = 0;
    conn.AcceptedSocket = nullptr;
    conn.Port.AbortEvent = conn.AbortEvent();
}

}  // namespace

// ---- TKommConnection ---------------------------------------------------------------------------

TKommConnection::TKommConnection() : abortEvent_(link_io::MakeAbortEvent()) {
    Port.AbortEvent = abortEvent_;
}

TKommConnection::~TKommConnection() {
    try {
        ReleaseLine(*this);
    } catch (...) {
    }
    link_io::CloseFd(abortEvent_);
}

// ---- TKommClientSocket -------------------------------------------------------------------------

TKommClientSocket::TKommClientSocket(TKommConnection* conn, TFormEx* owner)
    : conn_(conn), owner_(owner) {
    conn_->Stream = nullptr;
}

TKommClientSocket::~TKommClientSocket() {
    try {
        Disconnect();
    } catch (...) {
    }
    if (conn_->ClientSocket == this) conn_->ClientSocket = nullptr;
}

void TKommClientSocket::Disconnect() {
    const int socket = socket_;
    socket_ = -1;
    delete conn_->Stream;
    conn_->Stream = nullptr;
    if (socket >= 0 && close(socket) != 0) throw SocketErrorFromErrno("closesocket");
}

void TKommClientSocket::Connect(const AnsiString& host, int port, int timeoutMs) {
    Disconnect();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const AnsiString service = IntToStr(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
        throw ESocketError(Format("Windows-Socket-Fehler: %s (%d), in API '%s'", gai_strerror(rc),
                                  static_cast<long long>(WSAHOST_NOT_FOUND), "lookup"),
                           WSAHOST_NOT_FOUND);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    ESocketError failure("", 0);
    bool failed = false;
    for (addrinfo* a = list; a && socket_ < 0; a = a->ai_next) {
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
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                switch (link_io::WaitForFd(s, POLLOUT, conn_->AbortEvent(),
                                           left > 0 ? static_cast<int>(left) : 0)) {
                    case link_io::WaitResult::Ready:
                        break;
                    case link_io::WaitResult::Aborted:
                        throw ESocketError("Socket-Verbindung abgebrochen", WSAECONNABORTED);
                    case link_io::WaitResult::TimedOut:
                        errno = ETIMEDOUT;
                        throw SocketErrorFromErrno("connect");
                    case link_io::WaitResult::Failed:
                        throw SocketErrorFromErrno("select");
                }
                int error = 0;
                socklen_t len = sizeof error;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                    throw SocketErrorFromErrno("connect");
                if (error != 0) {
                    errno = error;
                    throw SocketErrorFromErrno("connect");
                }
            }
            socket_ = s;
        } catch (const ESocketError& e) {
            close(s);
            failure = e;
            failed = true;
            if (e.ErrorCode == WSAECONNABORTED) break;
        }
    }
    freeaddrinfo(list);
    if (socket_ < 0) {
        if (failed) throw failure;
        throw ESocketError(LoadStr(30076));
    }
    conn_->Stream = new TWinSocketStream(socket_, kSocketTimeoutMs, conn_->AbortEvent());
}

// ---- Open routines -----------------------------------------------------------------------------

bool KommOpenCom(TKommConnection& conn, int port, int baud, int format) {
    ClearRecord(conn, KommArtCom);
    if (conn.Port.ComOpen(port, baud, format))
        conn.Open = 1;
    else
        conn.Status = KommComNotOpened;
    return Done(conn);
}

bool KommOpenUsb(TKommConnection& conn, uint16_t vendorId, uint16_t productId,
                 const AnsiString& serial, int baud, int format) {
    ClearRecord(conn, KommArtUsb);
    try {
        const AnsiString device = GetUsbComport(vendorId, productId, serial);
        if (conn.Port.ComOpenDevice(device, 0, baud, format))
            conn.Open = 1;
        else
            conn.Status = conn.Port.LastError == ERROR_FILE_NOT_FOUND ? KommUsbNotConnected
                                                                      : KommComNotOpened;
    } catch (const EWin32Error& e) {
        if (e.ErrorCode != ERROR_DEV_NOT_EXIST) throw EKommunikation(LoadStr(30065), e.Message);
        conn.Status = KommUsbNotInstalled;
    } catch (const Exception& e) {
        throw EKommunikation(LoadStr(30065), e.Message);
    }
    return Done(conn);
}

bool KommOpenSocket(TKommConnection& conn, const AnsiString& host, int port, TFormEx* owner,
                    int noLock) {
    ClearRecord(conn, KommArtTcpIp);
    UnderKommMutex(noLock, [&] { conn.ClientSocket = new TKommClientSocket(&conn, owner); });
    try {
        conn.ClientSocket->Connect(host, port, kSocketTimeoutMs);
        if (!conn.ClientSocket->Active()) throw Exception(LoadStr(30076));
        conn.Open = 1;
    } catch (const Exception& e) {
        UnderKommMutex(noLock, [&] {
            delete conn.ClientSocket;
            conn.ClientSocket = nullptr;
        });
        if (conn.AbortRequest == KommAbortStop) {
            conn.Status = KommUserAbort;
            return false;
        }
        conn.Status = KommSocketNotOpened;
        throw EKommunikation(LoadStr(30064), e.Message + "\nAdresse:" + host + ":" + IntToStr(port),
                             conn);
    }
    return Done(conn);
}

bool KommOpenAcceptedSocket(TKommConnection& conn, TServerClientWinSocket* socket) {
    ClearRecord(conn, KommArtAccepted);
    try {
        if (!socket || !socket->Connected()) throw ESocketError(LoadStr(30076));
        conn.AcceptedSocket = socket;
        PrepareStreamSocket(socket->SocketHandle());
        conn.Stream =
            new TWinSocketStream(socket->SocketHandle(), kSocketTimeoutMs, conn.AbortEvent());
        conn.Open = 1;
    } catch (const Exception& e) {
        throw EKommunikation(LoadStr(30064), e.Message);
    }
    return true;
}

bool KommClose(TKommConnection& conn, int noLock) {
    conn.Status = 0;
    switch (conn.Kind.load()) {
        case KommArtCom:
        case KommArtUsb:
            if (conn.Port.Handle >= 0 && !conn.Port.ComClose()) conn.Status = KommComNotClosed;
            break;
        case KommArtModem:
            delete conn.Line;
            conn.Line = nullptr;
            break;
        case KommArtTcpIp:
        case KommArtTcpIp2:
            conn.Open = 0;
            UnderKommMutex(noLock, [&] {
                TKommClientSocket* socket = conn.ClientSocket;
                conn.ClientSocket = nullptr;
                delete socket;
            });
            delete conn.Stream;  // a stream without client socket (none in this system)
            conn.Stream = nullptr;
            break;
        case KommArtAccepted:
            delete conn.Stream;
            conn.Stream = nullptr;
            if (conn.AcceptedSocket) conn.AcceptedSocket->Close();
            break;
        default:
            conn.Status = KommUnknownKind;
            break;
    }
    conn.Open = 0;
    return Done(conn);
}

// ---- Byte transport ----------------------------------------------------------------------------

bool KommWrite(TKommConnection& conn, const char* data, unsigned count, int tag) {
    conn.Status = 0;
    const uint32_t kind = conn.Kind;
    if (IsSerialKind(kind)) {
        if (!conn.Port.ComWrite(data, count) || conn.Port.BytesWritten != count)
            conn.Status = KommWriteError;
        conn.BytesWritten = static_cast<int32_t>(conn.Port.BytesWritten);
    } else if (kind == KommArtComServer) {
        try {
            if (!conn.Stream) throw ESocketError(LoadStr(30076));
            AnsiString message = Format("%8.8X%4.4X", static_cast<unsigned>(tag), count);
            message.append(data, count);
            SocketSendMessage(conn.Stream, 15, message.data(), count + 12, 7777);
            conn.BytesWritten = static_cast<int32_t>(count + 12);
        } catch (const Exception&) {
            conn.Status = KommWriteError;
        }
    } else if (IsStreamKind(kind)) {
        try {
            if (!conn.Stream) throw ESocketError(LoadStr(30076));
            const int n = conn.Stream->Write(data, static_cast<int>(count));
            conn.BytesWritten = n;
            if (n < static_cast<int>(count)) conn.Status = KommSocketBroken;
        } catch (const Exception&) {
            conn.Status = KommSocketBroken;
        }
    } else {
        conn.Status = KommUnknownKind;
    }
    return Done(conn);
}

char KommReadByte(TKommConnection& conn) {
    conn.Status = 0;
    conn.BytesRead = 0;
    char c = 0;
    const uint32_t kind = conn.Kind;
    if (IsSerialKind(kind)) {
        if (!conn.Port.ComReadByte(&c)) conn.Status = KommReadError;
        conn.BytesRead = conn.Port.BytesRead;
    } else if (IsStreamKind(kind)) {
        if (conn.Stream && conn.Stream->TakeByte(c)) {
            conn.BytesRead = 1;
            return c;
        }
        try {
            if (!conn.Stream) throw ESocketError(LoadStr(30076));
            if (!conn.Stream->WaitForData(conn.Stream->TimeOut)) {
                if (conn.Stream->Aborted()) conn.Status = KommSocketBroken;
                return 0;
            }
            if (conn.Stream->Read(&c, 1) == 1)
                conn.BytesRead = 1;
            else
                conn.Status = KommSocketBroken;
        } catch (const Exception&) {
            conn.Status = KommSocketBroken;
        }
    } else {
        conn.Status = KommUnknownKind;
    }
    return conn.BytesRead ? c : 0;
}

bool KommReset(TKommConnection& conn) {
    conn.Status = 0;
    const uint32_t kind = conn.Kind;
    if (IsSerialControlKind(kind)) {
        if (!conn.Port.ComPurge()) conn.Status = KommResetError;
    } else if (IsStreamKind(kind)) {
        try {
            if (!conn.Stream) throw ESocketError(LoadStr(30076));
            SocketReset(conn.Stream, 5);
        } catch (const Exception& e) {
            conn.Status = KommResetError;
            throw EKommunikation(LoadStr(30014), e.Message);
        }
    } else if (kind != KommArtProtocol) {
        conn.Status = KommUnknownKind;
    }
    return Done(conn);
}

bool KommSetTimeouts(TKommConnection& conn, int readMs, int writeMs) {
    conn.Status = 0;
    const uint32_t kind = conn.Kind;
    if (IsSerialControlKind(kind)) {
        if (!conn.Port.ComSetTimeouts(readMs, writeMs, kind == KommArtUsb ? readMs : 0))
            conn.Status = KommTimeoutsError;
    } else if (IsStreamKind(kind)) {
        if (conn.Stream)
            conn.Stream->TimeOut = readMs;
        else
            conn.Status = KommTimeoutsError;
    } else if (kind != KommArtProtocol) {
        conn.Status = KommUnknownKind;
    }
    return Done(conn);
}

bool KommGetTimeouts(TKommConnection& conn, int* readMs, int* writeMs) {
    conn.Status = 0;
    int read = 0, write = 0;
    const uint32_t kind = conn.Kind;
    if (IsSerialControlKind(kind)) {
        if (conn.Port.Handle < 0) conn.Status = KommTimeoutsError;
        read = static_cast<int>(conn.Port.Timeouts.ReadTotalTimeoutConstant);
        write = static_cast<int>(conn.Port.Timeouts.WriteTotalTimeoutConstant);
    } else if (IsStreamKind(kind)) {
        if (conn.Stream)
            read = write = conn.Stream->TimeOut;
        else
            conn.Status = KommTimeoutsError;
    } else if (kind != KommArtProtocol) {
        conn.Status = KommUnknownKind;
    }
    if (readMs) *readMs = read;
    if (writeMs) *writeMs = write;
    return Done(conn);
}

void KommAbort(TKommConnection& conn) {
    const uint32_t kind = conn.Kind;
    if (IsSerialControlKind(kind)) {
        conn.Port.AbortFlag = 1;
        link_io::SignalAbortEvent(conn.AbortEvent());
    } else if (kind == KommArtTcpIp || kind == KommArtComServer || kind == KommArtTcpIp2) {
        link_io::SignalAbortEvent(conn.AbortEvent());
    }
}
