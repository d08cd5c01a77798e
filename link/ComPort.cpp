// The serial line: termios, raw, with the Windows time-out rules carried over onto poll.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "link/ASYN.h"
#include "platform/Locations.h"
#include "platform/WinError.h"

namespace link_io {
bool SetOtherBaudRate(int fd, int baud);
}

namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

// The termios constant of a baud rate; 0 for the rates that need termios2; -1 for a rate that
// the line does not support.
long BaudConstant(int baud) {
    switch (baud) {
        case 110:
            return B110;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 14400:
        case 56000:
        case 128000:
        case 256000:
            return 0;
        default:
            return -1;
    }
}

int Fail(TKommComPort& port, unsigned long error) {
    port.LastError = static_cast<uint32_t>(error);
    port.Result = 0;
    return 0;
}

int FailErrno(TKommComPort& port) {
    return Fail(port, WinErrorFromErrno(errno));
}

// Milliseconds a transfer of count bytes may take: multiplier * count + constant; -1 = no limit.
int TotalTimeout(uint32_t multiplier, uint32_t constant, unsigned count) {
    const unsigned long long total = static_cast<unsigned long long>(multiplier) * count + constant;
    if (total == 0) return -1;
    return total > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int>(total);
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

    Handle = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Handle < 0) return FailErrno(*this);

    auto fail = [this](unsigned long error) {
        close(Handle);
        Handle = -1;
        return Fail(*this, error);
    };
    // A COM port has one user at a time.
    if (flock(Handle, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : WinErrorFromErrno(errno));

    termios tio{};
    if (tcgetattr(Handle, &tio) != 0) return fail(WinErrorFromErrno(errno));
    const long speed = BaudConstant(baud);
    if (speed < 0) return fail(ERROR_INVALID_PARAMETER);

    cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNPAR | PARMRK);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CLOCAL | CREAD;
    Dcb.BaudRate = static_cast<uint32_t>(baud);
    Dcb.ByteSize = (format & 3) == 2 ? 7 : 8;
    tio.c_cflag |= Dcb.ByteSize == 7 ? CS7 : CS8;
    if ((format & 0x18) == 0x18) {
        Dcb.Parity = 2;
        tio.c_cflag |= PARENB;
    } else if (format & 0x08) {
        Dcb.Parity = 1;
        tio.c_cflag |= PARENB | PARODD;
    }
    if (format & 0x04) {
        Dcb.StopBits = 2;
        tio.c_cflag |= CSTOPB;
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (speed > 0 && (cfsetispeed(&tio, static_cast<speed_t>(speed)) != 0 ||
                      cfsetospeed(&tio, static_cast<speed_t>(speed)) != 0))
        return fail(ERROR_INVALID_PARAMETER);
    if (tcsetattr(Handle, TCSANOW, &tio) != 0) return fail(WinErrorFromErrno(errno));
    if (speed == 0 && !link_io::SetOtherBaudRate(Handle, baud))
        return fail(ERROR_INVALID_PARAMETER);
    // DTR and RTS low; a line without modem control (a pseudo terminal) has nothing to lower.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(Handle, TIOCMBIC, &lines);

    if (!ComSetTimeouts(3000, 3000, 0) || !ComPurge()) {
        const uint32_t error = LastError;
        return fail(error);
    }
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
    if (tcflush(Handle, TCIOFLUSH) != 0) return FailErrno(*this);
    LineErrors = 0;
    Result = 1;
    return 1;
}

int TKommComPort::ComClose() {
    buffer_.Clear();
    const int handle = Handle;
    Handle = -1;
    if (handle < 0 || close(handle) != 0)
        return handle < 0 ? Fail(*this, ERROR_INVALID_HANDLE) : FailErrno(*this);
    Result = 1;
    return 1;
}

int TKommComPort::ComReadByte(char* c) {
    BytesRead = 0;
    if (Handle < 0) return Fail(*this, ERROR_INVALID_HANDLE);
    if (buffer_.Empty()) {
        Result = 1;
        if (AbortFlag.load()) return 1;
        int wait;
        const COMMTIMEOUTS& t = Timeouts;
        if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 &&
            t.ReadTotalTimeoutConstant == 0)
            wait = 0;
        else
            wait = TotalTimeout(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, 1);
        switch (link_io::WaitForFd(Handle, POLLIN, AbortEvent, wait)) {
            case link_io::WaitResult::Ready:
                break;
            case link_io::WaitResult::Failed:
                return FailErrno(*this);
            default:
                return 1;
        }
        const long n = buffer_.Fill(Handle);
        if (n < 0 && errno != EAGAIN) return FailErrno(*this);
        if (n == 0) {
            // Readable without data: a line that was hung up (the far end of a pseudo
            // terminal closed, a USB converter unplugged).
            pollfd p{Handle, POLLIN, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)))
                return Fail(*this, WinErrorFromErrno(EIO));
        }
        if (n <= 0) return 1;
    }
    *c = static_cast<char>(buffer_.Take());
    BytesRead = 1;
    ++TotalRead;
    Result = 1;
    return 1;
}

int TKommComPort::ComWrite(const char* data, unsigned count) {
    LastWriteTime = static_cast<int32_t>(std::time(nullptr));
    BytesWritten = 0;
    if (Handle < 0) return Fail(*this, ERROR_INVALID_HANDLE);
    const int wait = TotalTimeout(Timeouts.WriteTotalTimeoutMultiplier,
                                  Timeouts.WriteTotalTimeoutConstant, count);
    // Carried as one deadline over the whole write.
    const long long deadline = wait < 0 ? -1 : static_cast<long long>(wait);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    unsigned done = 0;
    Result = 1;
    while (done < count) {
        const ssize_t n = write(Handle, data + done, count - done);
        if (n > 0) {
            done += static_cast<unsigned>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            FailErrno(*this);
            break;
        }
        int left = -1;
        if (deadline >= 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long spent =
                (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (spent >= deadline) break;
            left = static_cast<int>(deadline - spent);
        }
        const auto ready = link_io::WaitForFd(Handle, POLLOUT, -1, left);
        if (ready == link_io::WaitResult::Failed) {
            FailErrno(*this);
            break;
        }
        if (ready != link_io::WaitResult::Ready) break;
    }
    BytesWritten = done;
    TotalWritten += done;
    if (done != count) Result = 0;
    return Result;
}
