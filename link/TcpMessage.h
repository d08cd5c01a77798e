// ASCII-framed TCP messages of serial device servers, and the reset of a TCP stream before an
// exchange.
// Errors: every failure raises (Exception with the system's text, ESocketError from the
// stream). Thread-safety: on the thread that owns the stream.
#pragma once

#include <cstdint>

#include "platform/Text.h"
#include "platform/WinSocket.h"

// One TcpMessage: 0x02, id (4 digits), function (2), data length (4), data, check value (4 hex).
AnsiString BuildTcpMessage(int function, const char* data, unsigned length, uint16_t id);
void SocketSendMessage(TWinSocketStream* stream, int function, const char* data, unsigned length,
                       uint16_t id);
// Drops what keeps arriving; false when the stream is quiet (1 ms without bytes). Raises
// ESocketError when bytes still arrive seconds after the first were found pending (read on
// platform's clock) or the peer closed.
bool SocketReset(TWinSocketStream* stream, int seconds);
