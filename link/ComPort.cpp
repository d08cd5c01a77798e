// The serial part of a connection: the Windows serial calls of the line, with their result flag
// and last error.
#include <unistd.h>

#include <cerrno>

#include "link/ASYN.h"
#include "platform/Clock.h"
#include "platform/Locations.h"
#include "platform/WinError.h"

namespace {

int Fail(TKommComPort& port, unsigned long error) {
    port.LastError = static_cast<uint32_t>(error);
    port.Result = 0;
    return 0;
}

}  // namespace

void TKommComPort::Clear() {
    if (Handle >= 0) close(Handle);
    Handle = -1;
    Result = 0;
    Port = Baud = Format = 0;
    LineErrors = LastError = 0;
    Dcb = {};
    Timeouts = {};
    BytesWritten = BytesRead = 0;
    TotalRead = TotalWritten = 0;
    AbortFlag = 0;
    LastWriteTime = 0;
    buffer_.Clear();
}

int TKommComPort::ComOpen(int port, int baud, int format) {
    return ComOpenDevice(platform::JoinPath(platform::DevFolder(), "ttyS" + IntToStr(port - 1LL)),
                         port, baud, format);
}

int TKommComPort::ComOpenDevice(const AnsiString& device, int port, int baud, int format) {
    Clear();
    Port = port;
    Baud = baud;
    Format = format;

    if (const unsigned long error = platform::OpenSerialLine(device, &Handle))
        return Fail(*this, error);
    auto fail = [this](unsigned long error) {
        close(Handle);
        Handle = -1;
        return Fail(*this, error);
    };
    Dcb.BaudRate = static_cast<uint32_t>(baud);
    Dcb.ByteSize = (format & 3) == 2 ? 7 : 8;
    if ((format & 0x18) == 0x18)
        Dcb.Parity = 2;
    else if (format & 0x08)
        Dcb.Parity = 1;
    if (format & 0x04) Dcb.StopBits = 2;
    if (const unsigned long error = platform::SetSerialState(Handle, Dcb)) return fail(error);
    if (!ComSetTimeouts(3000, 3000, 0) || !ComPurge()) return fail(LastError);
    LineErrors = 0;
    Result = 1;
    return 1;
}

int TKommComPort::ComSetTimeouts(int read, int write, int interval) {
    if (Handle < 0) return Fail(*this, ERROR_INVALID_HANDLE);
    Timeouts.ReadIntervalTimeout = interval != 0 ? static_cast<uint32_t>(interval) : 1000;
    Timeouts.ReadTotalTimeoutMultiplier = 100;
    Timeouts.ReadTotalTimeoutConstant = static_cast<uint32_t>(read);
    Timeouts.WriteTotalTimeoutMultiplier = 100;
    Timeouts.WriteTotalTimeoutConstant = static_cast<uint32_t>(write);
    Result = 1;
    return 1;
}

int TKommComPort::ComPurge() {
    buffer_.Clear();
    if (Handle < 0) return Fail(*this, ERROR_INVALID_HANDLE);
    if (const unsigned long error = platform::PurgeSerialLine(Handle)) return Fail(*this, error);
    LineErrors = 0;
    Result = 1;
    return 1;
}

int TKommComPort::ComClose() {
    buffer_.Clear();
    const int handle = Handle;
    Handle = -1;
    if (handle < 0) return Fail(*this, ERROR_INVALID_HANDLE);
    if (close(handle) != 0) return Fail(*this, WinErrorFromErrno(errno));
    Result = 1;
    return 1;
}

std::span<const uint8_t> TKommComPort::ComReceive() {
    BytesRead = 0;
    if (Handle < 0) {
        Fail(*this, ERROR_INVALID_HANDLE);
        return {};
    }
    Result = 1;
    if (buffer_.Empty()) {
        if (AbortFlag.load()) return {};
        if (const unsigned long error =
                platform::ReadSerialLine(Handle, buffer_, Timeouts, AbortEvent)) {
            Fail(*this, error);
            return {};
        }
    }
    return buffer_.Bytes();
}

void TKommComPort::ComTake(size_t n) {
    buffer_.Consume(n);
    BytesRead = static_cast<uint32_t>(n);
    TotalRead += n;
}

int TKommComPort::ComReadByte(char* c) {
    const std::span<const uint8_t> bytes = ComReceive();
    if (!bytes.empty()) {
        *c = static_cast<char>(bytes[0]);
        ComTake(1);
    }
    return Result;
}

int TKommComPort::ComWrite(const char* data, unsigned count) {
    LastWriteTime = static_cast<int32_t>(platform::CurrentClock().UtcMs() / 1000);
    BytesWritten = 0;
    if (Handle < 0) return Fail(*this, ERROR_INVALID_HANDLE);
    Result = 1;
    unsigned done = 0;
    if (const unsigned long error = platform::WriteSerialLine(Handle, data, count, Timeouts, &done))
        Fail(*this, error);
    // The bytes written must have left the line before the reply is awaited.
    if (done > 0) {
        if (const unsigned long error = platform::DrainSerialLine(Handle)) Fail(*this, error);
    }
    BytesWritten = done;
    TotalWritten += done;
    if (done != count) Result = 0;
    return Result;
}
