// TCP messages of serial device servers and the reset of a TCP stream.
#include "link/TcpMessage.h"

#include "link/KommChecksum.h"
#include "platform/Clock.h"
#include "platform/Format.h"

AnsiString BuildTcpMessage(int function, const char* data, unsigned length, uint16_t id) {
    if (length >= 10000) throw Exception(Format("TCP/IP-Datenlänge zu gross '%u'", length));
    if (function < 0 || function > 28)
        throw Exception(
            Format("Ungültige TCP/IP-Funktion  ('%u')", static_cast<unsigned>(function)));
    if (id >= 10000)
        throw Exception(Format("Ungültige TCP/IP-Message ID  ('%u')", static_cast<unsigned>(id)));
    AnsiString message = "\x02" + Format("%4.4d%2.2d%4.4u", static_cast<int>(id), function, length);
    message.append(data, length);
    message += Format("%4.4X", static_cast<unsigned>(KommChecksum(
                                   message.data() + 1, static_cast<int>(message.size() - 1))));
    return message;
}

void SocketSendMessage(TWinSocketStream* stream, int function, const char* data, unsigned length,
                       uint16_t id) {
    const AnsiString message = BuildTcpMessage(function, data, length, id);
    if (message.empty()) throw Exception("Msglength = Null");
    const int written = stream->Write(message.data(), static_cast<int>(message.size()));
    if (written != static_cast<int>(message.size()))
        throw Exception(Format(
            "Socket send Message - Es wurden nicht alle Zeichen geschrieben (Soll=%d, Ist=%d)",
            static_cast<int>(message.size()), written));
}

bool SocketReset(TWinSocketStream* stream, int seconds) {
    // Bytes read ahead are pending bytes too.
    stream->DiscardPending();
    // The time counts from the first bytes found pending: a quiet line costs no clock read.
    int64_t end = 0;
    bool timed = false;
    char drop[4096];
    for (;;) {
        if (!stream->WaitForData(1)) return false;
        const int64_t now = platform::MonotonicMs();
        if (!timed) end = now + int64_t{seconds} * 1000;
        timed = true;
        if (end <= now) throw ESocketError("Timeout bei Socket-Reset");
        if (stream->Read(drop, sizeof drop) == 0)
            throw ESocketError("Socket-Verbindung abgerissen");
    }
}
