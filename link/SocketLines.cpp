// The TCP line kinds: an outgoing connection (2 and 5), a serial device server whose frames
// travel in TCP messages (3), and a connection that a terminal opened to us (8).
#include "link/internal/LineBackend.h"
#include "platform/Format.h"
#include "platform/StringTable.h"

namespace link_internal {
namespace {

constexpr int kSocketTimeoutMs = 3000;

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

TWinSocketStream& StreamOf(TKommConnection& conn) {
    if (!conn.Stream) throw ESocketError(LoadStr(30076));
    return *conn.Stream;
}

void OpenTcp(TKommConnection& conn, const LineTarget& target) {
    UnderKommMutex(target.noLock,
                   [&] { conn.ClientSocket = new TKommClientSocket(&conn, target.owner); });
    try {
        conn.ClientSocket->Connect(target.host, target.port, kSocketTimeoutMs);
        if (!conn.ClientSocket->Active()) throw Exception(LoadStr(30076));
        conn.Open = 1;
    } catch (const Exception& e) {
        UnderKommMutex(target.noLock, [&] {
            delete conn.ClientSocket;
            conn.ClientSocket = nullptr;
        });
        if (conn.AbortRequest == KommAbortStop) {
            conn.Status = KommUserAbort;
            return;
        }
        conn.Status = KommSocketNotOpened;
        throw EKommunikation(LoadStr(30064),
                             e.Message + "\nAdresse:" + target.host + ":" + IntToStr(target.port),
                             conn);
    }
}

void OpenAccepted(TKommConnection& conn, const LineTarget& target) {
    try {
        TServerClientWinSocket* socket = target.socket;
        if (!socket || !socket->Connected()) throw ESocketError(LoadStr(30076));
        conn.AcceptedSocket = socket;
        PrepareStreamSocket(socket->SocketHandle());
        conn.Stream =
            new TWinSocketStream(socket->SocketHandle(), kSocketTimeoutMs, conn.AbortEvent());
        conn.Open = 1;
    } catch (const Exception& e) {
        throw EKommunikation(LoadStr(30064), e.Message);
    }
}

void CloseTcp(TKommConnection& conn, int noLock) {
    conn.Open = 0;
    UnderKommMutex(noLock, [&] {
        TKommClientSocket* socket = conn.ClientSocket;
        conn.ClientSocket = nullptr;
        delete socket;
    });
    delete conn.Stream;  // a stream without client socket (none in this system)
    conn.Stream = nullptr;
}

void CloseAccepted(TKommConnection& conn, int) {
    delete conn.Stream;
    conn.Stream = nullptr;
    if (conn.AcceptedSocket) conn.AcceptedSocket->Close();
}

void Write(TKommConnection& conn, const char* data, unsigned count, int) {
    try {
        const int n = StreamOf(conn).Write(data, static_cast<int>(count));
        conn.BytesWritten = n;
        if (n < static_cast<int>(count)) conn.Status = KommSocketBroken;
    } catch (const Exception&) {
        conn.Status = KommSocketBroken;
    }
}

// A frame of a serial device server: tag (8 hex digits), count (4), the bytes, as message 7777
// with function 15.
void WriteMessage(TKommConnection& conn, const char* data, unsigned count, int tag) {
    try {
        TWinSocketStream& stream = StreamOf(conn);
        AnsiString message = Format("%8.8X%4.4X", static_cast<unsigned>(tag), count);
        message.append(data, count);
        SocketSendMessage(&stream, 15, message.data(), count + 12, 7777);
        conn.BytesWritten = static_cast<int32_t>(count + 12);
    } catch (const Exception&) {
        conn.Status = KommWriteError;
    }
}

std::span<const uint8_t> Receive(TKommConnection& conn) {
    try {
        TWinSocketStream& stream = StreamOf(conn);
        if (stream.Receive() > 0) return stream.ReadAhead();
    } catch (const Exception&) {
        conn.Status = KommSocketBroken;
    }
    return {};
}

void Take(TKommConnection& conn, size_t n) {
    conn.Stream->Consume(n);
}

void Reset(TKommConnection& conn) {
    try {
        SocketReset(&StreamOf(conn), 5);
    } catch (const Exception& e) {
        // A stop closes the connection under the running dialogue: what failed here is the
        // abort, not the line.
        if (const int32_t status = AbortStatus(conn.AbortRequest)) {
            conn.Status = status;
            return;
        }
        conn.Status = KommResetError;
        throw EKommunikation(LoadStr(30014), e.Message);
    }
}

void SetTimeouts(TKommConnection& conn, int readMs, int) {
    if (conn.Stream)
        conn.Stream->TimeOut = readMs;
    else
        conn.Status = KommTimeoutsError;
}

void GetTimeouts(TKommConnection& conn, int* readMs, int* writeMs) {
    if (conn.Stream)
        *readMs = *writeMs = conn.Stream->TimeOut;
    else
        conn.Status = KommTimeoutsError;
}

// A blocking read or connect in the owner thread fails at once.
void Abort(TKommConnection& conn) {
    conn.SignalAbort();
}

}  // namespace

const LineBackend kTcpLine = {OpenTcp, CloseTcp,    Write,       Receive, Take,
                              Reset,   SetTimeouts, GetTimeouts, Abort};
const LineBackend kComServerLine = {nullptr, UnknownKindClose, WriteMessage, Receive, Take,
                                    Reset,   SetTimeouts,      GetTimeouts,  Abort};
const LineBackend kAcceptedLine = {OpenAccepted, CloseAccepted, Write,       Receive, Take,
                                   Reset,        SetTimeouts,   GetTimeouts, Nothing};

}  // namespace link_internal
