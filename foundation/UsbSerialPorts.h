// USB serial converters and their lines, found through sysfs (SysFolder()): every tty in
// class/tty whose device lies below a USB device with idVendor, idProduct and serial.
#pragma once

#include <vector>

#include "platform/Text.h"

struct TUsbSerialPort {
    unsigned short Vendor = 0;
    unsigned short Product = 0;
    AnsiString Serial;
    AnsiString TtyName;  // "ttyUSB0"
    AnsiString Device;   // DevFolder() + "/" + TtyName
};

// The lines of all USB serial converters, ordered by tty name.
std::vector<TUsbSerialPort> UsbSerialPorts();

// The device file of the line of the converter with vendor, product and serial number (the
// serial compared without regard to case). Raises EWin32ErrorEx 55 when no such converter is
// present. The device file itself may be gone: opening it then fails with error 2.
AnsiString GetUsbComport(unsigned short vendor, unsigned short product, const AnsiString& serial);

// The number of lines of USB serial converters.
int UsbComportCount();
// Whether the line at index belongs to vendor and product; its device file then goes to *port,
// else "". An index outside 0 .. UsbComportCount() - 1 raises "Enum-Index hat ungültigen Wert".
bool GetUsbComport(unsigned short vendor, unsigned short product, int index, AnsiString* port);
