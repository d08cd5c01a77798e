// The one numbering of connection kinds, kept in the terminal record's field VerbindungsArt
// and used by the connection object. The loader opens only kinds 0, 2, 6 and 8.
#pragma once

#include <cstdint>

enum TVerbindungsArt : int32_t {
    vaComDirect = 0,      // COM line direct
    vaModem = 1,          // modem line (only hung up)
    vaTcpIp = 2,          // TCP/IP to the terminal
    vaComServer = 3,      // TCP to a serial device server (frames wrapped in TCP messages)
    vaProtocolFiles = 4,  // protocol files (record and replay)
    vaTcpIp2 = 5,         // TCP/IP like 2
    vaUsbDirect = 6,      // USB line direct
    vaSerial = 7,         // serial line (reset, abort and time-outs only)
    vaConnectedIn = 8,    // a terminal that connected in over TCP/IP; never polled
    vaNeverPolled = 9,    // never polled, needs no service
};
