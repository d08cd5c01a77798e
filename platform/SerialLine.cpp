#include "platform/SerialLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Clock.h"
#include "platform/Poll.h"
#include "platform/Posix.h"
#include "platform/WinError.h"

namespace platform {
namespace serial_detail {
bool SetOtherBaudRate(int fd, int baud);  // SerialBaud.cpp
}

namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

// The termios constant of a baud rate; 0 for the rates that need termios2; -1 for a rate that
// Windows does not offer.
long BaudConstant(uint32_t baud) {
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

unsigned long LastErrno() {
    return WinErrorFromErrno(errno);
}

// Milliseconds a transfer of count bytes may take: multiplier * count + constant; -1 = no limit.
int TotalTimeout(uint32_t multiplier, uint32_t constant, unsigned count) {
    const unsigned long long total = static_cast<unsigned long long>(multiplier) * count + constant;
    if (total == 0) return -1;
    return total > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int>(total);
}

}  // namespace

unsigned long OpenSerialLine(const AnsiString& device, int* fd) {
    UniqueFd line(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    *fd = -1;
    if (!line) return LastErrno();
    // A COM port has one user at a time.
    if (flock(line.Get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : LastErrno();
    *fd = line.Release();
    return ERROR_SUCCESS;
}

unsigned long SetSerialState(int fd, const DCB& dcb) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return LastErrno();
    const long speed = BaudConstant(dcb.BaudRate);
    if (speed < 0) return ERROR_INVALID_PARAMETER;

    cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNPAR | PARMRK);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag |= dcb.ByteSize == 7 ? CS7 : CS8;
    if (dcb.Parity == 2)
        tio.c_cflag |= PARENB;
    else if (dcb.Parity == 1)
        tio.c_cflag |= PARENB | PARODD;
    if (dcb.StopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (speed > 0 && (cfsetispeed(&tio, static_cast<speed_t>(speed)) != 0 ||
                      cfsetospeed(&tio, static_cast<speed_t>(speed)) != 0))
        return ERROR_INVALID_PARAMETER;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return LastErrno();
    if (speed == 0 && !serial_detail::SetOtherBaudRate(fd, static_cast<int>(dcb.BaudRate)))
        return ERROR_INVALID_PARAMETER;
    // DTR and RTS low; a line without modem control (a pseudo terminal) has nothing to lower.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
    return ERROR_SUCCESS;
}

unsigned long PurgeSerialLine(int fd) {
    return tcflush(fd, TCIOFLUSH) == 0 ? ERROR_SUCCESS : LastErrno();
}

unsigned long ReadSerialLine(int fd, ReadBuffer& buffer, const COMMTIMEOUTS& timeouts,
                             int abortEvent) {
    if (!buffer.Empty()) return ERROR_SUCCESS;
    int wait;
    if (timeouts.ReadIntervalTimeout == kMaxDword && timeouts.ReadTotalTimeoutMultiplier == 0 &&
        timeouts.ReadTotalTimeoutConstant == 0)
        wait = 0;
    else
        wait =
            TotalTimeout(timeouts.ReadTotalTimeoutMultiplier, timeouts.ReadTotalTimeoutConstant, 1);
    switch (WaitForFd(fd, POLLIN, abortEvent, wait)) {
        case WaitResult::Ready:
            break;
        case WaitResult::Failed:
            return LastErrno();
        default:
            return ERROR_SUCCESS;
    }
    const long n = buffer.Fill(fd);
    if (n < 0 && errno != EAGAIN) return LastErrno();
    if (n == 0) {
        // Readable without data: a line that was hung up (the far end of a pseudo terminal
        // closed, a USB converter unplugged).
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) return WinErrorFromErrno(EIO);
    }
    return ERROR_SUCCESS;
}

unsigned long WriteSerialLine(int fd, const char* data, unsigned count,
                              const COMMTIMEOUTS& timeouts, unsigned* written) {
    const int wait = TotalTimeout(timeouts.WriteTotalTimeoutMultiplier,
                                  timeouts.WriteTotalTimeoutConstant, count);
    // Carried as one deadline over the whole write.
    const int64_t start = MonotonicMs();
    unsigned long error = ERROR_SUCCESS;
    unsigned done = 0;
    while (done < count) {
        const ssize_t n = write(fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<unsigned>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            error = LastErrno();
            break;
        }
        int left = -1;
        if (wait >= 0) {
            const int64_t spent = MonotonicMs() - start;
            if (spent >= wait) break;
            left = static_cast<int>(wait - spent);
        }
        const WaitResult ready = WaitForFd(fd, POLLOUT, -1, left);
        if (ready == WaitResult::Failed) {
            error = LastErrno();
            break;
        }
        if (ready != WaitResult::Ready) break;
    }
    *written = done;
    return error;
}

unsigned long DrainSerialLine(int fd) {
    int rc;
    do rc = tcdrain(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? ERROR_SUCCESS : LastErrno();
}

}  // namespace platform
