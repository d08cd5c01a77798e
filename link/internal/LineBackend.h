// The line kinds of the link, each one small table of operations: the Komm* transport
// functions forward to the table of the connection's kind, which its open routine set.
// Every operation leaves its result in conn.Status (set to 0 by the caller first); open, close
// and reset may raise EKommunikation as the public functions document.
// Threads: abort runs on any thread; everything else on the connection's owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/ASYN.h"

namespace link_internal {

// What an open routine was given; each line kind reads its own fields.
struct LineTarget {
    int port = 0;
    int baud = 0;
    int format = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    AnsiString serial;
    AnsiString host;
    TFormEx* owner = nullptr;
    int noLock = 0;
    TServerClientWinSocket* socket = nullptr;
};

struct LineBackend {
    // Opens the line in a record that was cleared for its kind (only kinds with an open routine).
    void (*open)(TKommConnection& conn, const LineTarget& target);
    void (*close)(TKommConnection& conn, int noLock);
    // Sets conn.BytesWritten.
    void (*write)(TKommConnection& conn, const char* data, unsigned count, int tag);
    // The bytes that have arrived and are not yet taken, waiting up to the line's read time-out
    // when there are none. Empty: the time passed (status 0) or the read failed (status set).
    std::span<const uint8_t> (*receive)(TKommConnection& conn);
    // Takes n of the bytes that receive showed.
    void (*take)(TKommConnection& conn, size_t n);
    void (*reset)(TKommConnection& conn);
    void (*setTimeouts)(TKommConnection& conn, int readMs, int writeMs);
    void (*getTimeouts)(TKommConnection& conn, int* readMs, int* writeMs);
    void (*abort)(TKommConnection& conn);
};

// The tables of the kinds (SerialLines.cpp, SocketLines.cpp).
extern const LineBackend kComLine;        // 0
extern const LineBackend kModemLine;      // 1: a serial line whose close hangs up the modem
extern const LineBackend kUsbLine;        // 6
extern const LineBackend kSerialLine;     // 7: reset, time-outs and abort only
extern const LineBackend kTcpLine;        // 2 and 5
extern const LineBackend kComServerLine;  // 3: frames in TCP messages
extern const LineBackend kAcceptedLine;   // 8
extern const LineBackend kProtocolLine;   // 4: not served
extern const LineBackend kNoLine;         // 9 and unknown kinds

// The table of the connection's kind.
const LineBackend& LineOf(const TKommConnection& conn);

// The status of an abort request: 16 for a stop, 49 for an interruption, 0 for none.
int32_t AbortStatus(uint32_t request);

// Parts shared by the tables.
void UnknownKind(TKommConnection& conn);
void UnknownKindWrite(TKommConnection& conn, const char* data, unsigned count, int tag);
std::span<const uint8_t> UnknownKindReceive(TKommConnection& conn);
void NoTake(TKommConnection& conn, size_t n);
void UnknownKindTimeouts(TKommConnection& conn, int readMs, int writeMs);
void UnknownKindGetTimeouts(TKommConnection& conn, int* readMs, int* writeMs);
void UnknownKindClose(TKommConnection& conn, int noLock);
void Nothing(TKommConnection& conn);

}  // namespace link_internal
