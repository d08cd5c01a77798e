// Serial lines the way Windows serves COM ports, on termios: exclusive open, the device control
// block, the COMMTIMEOUTS rules carried over onto poll, purge, and a flush that waits until the
// written bytes have left the line.
// Errors: each call returns 0 or the Windows error of its failure; nothing is raised.
// Thread-safety: a line belongs to one thread; another thread may only signal the abort event
// that a read watches.
#pragma once

#include <cstdint>

#include "platform/ReadBuffer.h"
#include "platform/Text.h"

// The time-outs of a serial line, as Windows keeps them (milliseconds).
struct COMMTIMEOUTS {
    uint32_t ReadIntervalTimeout;
    uint32_t ReadTotalTimeoutMultiplier;
    uint32_t ReadTotalTimeoutConstant;
    uint32_t WriteTotalTimeoutMultiplier;
    uint32_t WriteTotalTimeoutConstant;
};

// The line settings of the Windows device control block that a serial line uses.
struct DCB {
    uint32_t BaudRate;
    uint8_t ByteSize;  // 7 or 8
    uint8_t Parity;    // 0 none, 1 odd, 2 even
    uint8_t StopBits;  // 0 one, 2 two
};

namespace platform {

// Opens the device for reading and writing by this line alone (a line that is in use gives
// ERROR_ACCESS_DENIED). *fd is the descriptor, -1 after a failure.
unsigned long OpenSerialLine(const AnsiString& device, int* fd);
// Raw mode with the settings of dcb: no flow control, no character translation, DTR and RTS
// low. A baud rate that Windows does not offer gives ERROR_INVALID_PARAMETER.
unsigned long SetSerialState(int fd, const DCB& dcb);
// Discards what is pending in both directions.
unsigned long PurgeSerialLine(int fd);
// When buffer is empty: waits for the first byte by the read rules of timeouts (or until
// abortEvent is signalled) and fills buffer with what has arrived. An empty buffer afterwards
// means that the time passed. A line that was hung up fails.
unsigned long ReadSerialLine(int fd, ReadBuffer& buffer, const COMMTIMEOUTS& timeouts,
                             int abortEvent);
// Writes count bytes within the write rules of timeouts; *written is the number written.
unsigned long WriteSerialLine(int fd, const char* data, unsigned count,
                              const COMMTIMEOUTS& timeouts, unsigned* written);
// Waits until every byte written has left the line.
unsigned long DrainSerialLine(int fd);

}  // namespace platform
