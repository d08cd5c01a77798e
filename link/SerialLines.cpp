// The serial line kinds: COM line (0), the modem line that is only hung up (1), USB line (6)
// and the serial line that is only reset, timed and aborted (7).
#include "foundation/UsbSerialPorts.h"
#include "link/internal/LineBackend.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace link_internal {
namespace {

void OpenCom(TKommConnection& conn, const LineTarget& target) {
    if (conn.Port.ComOpen(target.port, target.baud, target.format))
        conn.Open = 1;
    else
        conn.Status = KommComNotOpened;
}

void OpenUsb(TKommConnection& conn, const LineTarget& target) {
    try {
        const AnsiString device = GetUsbComport(target.vendorId, target.productId, target.serial);
        if (conn.Port.ComOpenDevice(device, 0, target.baud, target.format))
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
}

void CloseCom(TKommConnection& conn, int) {
    if (conn.Port.Handle >= 0 && !conn.Port.ComClose()) conn.Status = KommComNotClosed;
}

void CloseModem(TKommConnection& conn, int) {
    delete conn.Line;
    conn.Line = nullptr;
}

void Write(TKommConnection& conn, const char* data, unsigned count, int) {
    if (!conn.Port.ComWrite(data, count) || conn.Port.BytesWritten != count)
        conn.Status = KommWriteError;
    conn.BytesWritten = static_cast<int32_t>(conn.Port.BytesWritten);
}

std::span<const uint8_t> Receive(TKommConnection& conn) {
    const std::span<const uint8_t> bytes = conn.Port.ComReceive();
    if (!conn.Port.Result) conn.Status = KommReadError;
    return bytes;
}

void Take(TKommConnection& conn, size_t n) {
    conn.Port.ComTake(n);
}

void Reset(TKommConnection& conn) {
    if (!conn.Port.ComPurge()) conn.Status = KommResetError;
}

void SetTimeouts(TKommConnection& conn, int readMs, int writeMs) {
    if (!conn.Port.ComSetTimeouts(readMs, writeMs, 0)) conn.Status = KommTimeoutsError;
}

// A USB line's read interval equals its read time-out.
void SetUsbTimeouts(TKommConnection& conn, int readMs, int writeMs) {
    if (!conn.Port.ComSetTimeouts(readMs, writeMs, readMs)) conn.Status = KommTimeoutsError;
}

void GetTimeouts(TKommConnection& conn, int* readMs, int* writeMs) {
    if (conn.Port.Handle < 0) conn.Status = KommTimeoutsError;
    *readMs = static_cast<int>(conn.Port.Timeouts.ReadTotalTimeoutConstant);
    *writeMs = static_cast<int>(conn.Port.Timeouts.WriteTotalTimeoutConstant);
}

// A read in progress ends at once; the next reads find the flag.
void Abort(TKommConnection& conn) {
    conn.Port.AbortFlag = 1;
    conn.SignalAbort();
}

}  // namespace

const LineBackend kComLine = {OpenCom, CloseCom,    Write,       Receive, Take,
                              Reset,   SetTimeouts, GetTimeouts, Abort};
const LineBackend kModemLine = {nullptr, CloseModem,  Write,       Receive, Take,
                                Reset,   SetTimeouts, GetTimeouts, Abort};
const LineBackend kUsbLine = {OpenUsb, CloseCom,       Write,       Receive, Take,
                              Reset,   SetUsbTimeouts, GetTimeouts, Abort};
const LineBackend kSerialLine = {nullptr,
                                 UnknownKindClose,
                                 UnknownKindWrite,
                                 UnknownKindReceive,
                                 NoTake,
                                 Reset,
                                 SetTimeouts,
                                 GetTimeouts,
                                 Abort};

}  // namespace link_internal
