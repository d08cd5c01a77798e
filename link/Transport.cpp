// The connection record, its open routines, and the byte transport: each function forwards to
// the table of operations of the connection's kind.
#include <unistd.h>

#include "link/internal/LineBackend.h"
#include "platform/Poll.h"

TMutexSem KommMutex;

namespace link_internal {

void UnknownKind(TKommConnection& conn) {
    conn.Status = KommUnknownKind;
}
void UnknownKindWrite(TKommConnection& conn, const char*, unsigned, int) {
    UnknownKind(conn);
}
std::span<const uint8_t> UnknownKindReceive(TKommConnection& conn) {
    UnknownKind(conn);
    return {};
}
void NoTake(TKommConnection&, size_t) {}
void UnknownKindTimeouts(TKommConnection& conn, int, int) {
    UnknownKind(conn);
}
void UnknownKindGetTimeouts(TKommConnection& conn, int*, int*) {
    UnknownKind(conn);
}
void UnknownKindClose(TKommConnection& conn, int) {
    UnknownKind(conn);
}
void Nothing(TKommConnection&) {}

int32_t AbortStatus(uint32_t request) {
    if (request == KommAbortStop) return KommUserAbort;
    if (request == KommAbortProgram) return KommInterrupted;
    return 0;
}

namespace {

void NoTimeouts(TKommConnection&, int, int) {}
void NoGetTimeouts(TKommConnection&, int*, int*) {}

}  // namespace

// Recorded protocol files are not served: only reset and the time-outs do (nothing).
const LineBackend kProtocolLine = {nullptr, UnknownKindClose, UnknownKindWrite, UnknownKindReceive,
                                   NoTake,  Nothing,          NoTimeouts,       NoGetTimeouts,
                                   Nothing};
const LineBackend kNoLine = {nullptr, UnknownKindClose, UnknownKindWrite,    UnknownKindReceive,
                             NoTake,  UnknownKind,      UnknownKindTimeouts, UnknownKindGetTimeouts,
                             Nothing};

const LineBackend& LineOf(const TKommConnection& conn) {
    static const LineBackend* const lines[] = {
        &kComLine, &kModemLine, &kTcpLine,    &kComServerLine, &kProtocolLine,
        &kTcpLine, &kUsbLine,   &kSerialLine, &kAcceptedLine,  &kNoLine,
    };
    const auto kind = static_cast<uint32_t>(conn.Kind.load());
    return kind < std::size(lines) ? *lines[kind] : kNoLine;
}

}  // namespace link_internal

using link_internal::LineOf;

namespace {

bool Done(const TKommConnection& conn) {
    return conn.Status == KommOk;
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

// The record cleared for an open routine of kind; a pending abort is forgotten. Then the
// kind's table opens the line.
bool OpenLine(TKommConnection& conn, TVerbindungsArt kind,
              const link_internal::LineTarget& target) {
    ReleaseLine(conn);
    conn.ResetAbort();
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
    // The quiet wait before each frame lasts its millisecond, not more.
    platform::UsePreciseTimers();
    LineOf(conn).open(conn, target);
    return Done(conn);
}

}  // namespace

// ---- TKommConnection ---------------------------------------------------------------------------

TKommConnection::TKommConnection() {
    Port.AbortEvent = abortEvent_.Fd();
}

TKommConnection::~TKommConnection() {
    try {
        ReleaseLine(*this);
    } catch (...) {
    }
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
    socket_ = ConnectStreamSocket(host, port, timeoutMs, conn_->AbortEvent());
    conn_->Stream = new TWinSocketStream(socket_, timeoutMs, conn_->AbortEvent());
}

// ---- Open routines -----------------------------------------------------------------------------

bool KommOpenCom(TKommConnection& conn, int port, int baud, int format) {
    link_internal::LineTarget target;
    target.port = port;
    target.baud = baud;
    target.format = format;
    return OpenLine(conn, vaComDirect, target);
}

bool KommOpenUsb(TKommConnection& conn, uint16_t vendorId, uint16_t productId,
                 const AnsiString& serial, int baud, int format) {
    link_internal::LineTarget target;
    target.vendorId = vendorId;
    target.productId = productId;
    target.serial = serial;
    target.baud = baud;
    target.format = format;
    return OpenLine(conn, vaUsbDirect, target);
}

bool KommOpenSocket(TKommConnection& conn, const AnsiString& host, int port, TFormEx* owner,
                    int noLock) {
    link_internal::LineTarget target;
    target.host = host;
    target.port = port;
    target.owner = owner;
    target.noLock = noLock;
    return OpenLine(conn, vaTcpIp, target);
}

bool KommOpenAcceptedSocket(TKommConnection& conn, TServerClientWinSocket* socket) {
    link_internal::LineTarget target;
    target.socket = socket;
    return OpenLine(conn, vaConnectedIn, target);
}

// ---- Byte transport ----------------------------------------------------------------------------

bool KommClose(TKommConnection& conn, int noLock) {
    conn.Status = 0;
    LineOf(conn).close(conn, noLock);
    conn.Open = 0;
    return Done(conn);
}

bool KommWrite(TKommConnection& conn, const char* data, unsigned count, int tag) {
    conn.Status = 0;
    LineOf(conn).write(conn, data, count, tag);
    return Done(conn);
}

char KommReadByte(TKommConnection& conn) {
    conn.Status = 0;
    conn.BytesRead = 0;
    const link_internal::LineBackend& line = LineOf(conn);
    const std::span<const uint8_t> bytes = line.receive(conn);
    if (bytes.empty()) return 0;
    const char c = static_cast<char>(bytes[0]);
    line.take(conn, 1);
    conn.BytesRead = 1;
    return c;
}

bool KommReset(TKommConnection& conn) {
    conn.Status = 0;
    LineOf(conn).reset(conn);
    return Done(conn);
}

bool KommSetTimeouts(TKommConnection& conn, int readMs, int writeMs) {
    conn.Status = 0;
    LineOf(conn).setTimeouts(conn, readMs, writeMs);
    return Done(conn);
}

bool KommGetTimeouts(TKommConnection& conn, int* readMs, int* writeMs) {
    conn.Status = 0;
    int read = 0, write = 0;
    LineOf(conn).getTimeouts(conn, &read, &write);
    if (readMs) *readMs = read;
    if (writeMs) *writeMs = write;
    return Done(conn);
}

void KommAbort(TKommConnection& conn) {
    LineOf(conn).abort(conn);
}
