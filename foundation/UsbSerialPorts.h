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

// Removal of ports. Linux names a converter's line while the device is plugged in and frees the
// name when it goes; there is no list of ports and no database of COM numbers to clean up. So
// these functions make the checks of a removal over the converters that are present and change
// nothing.

// Raises as GetUsbComport when the converter is not present, and "Portnummer ungültig" when its
// line is COM1 or COM2 (DevFolder()/ttyS0, ttyS1), which are never removed.
void UnInstallUsbComport(unsigned short vendor, unsigned short product, const AnsiString& serial);
// UnInstallUsbComport for every present converter of vendor and product whose serial number is
// not keep (compared without regard to case).
void UnInstallAllUsbComports(unsigned short vendor, unsigned short product, const AnsiString& keep);
// The same for composite devices with several serial interfaces: their lines go with the device
// as well; nothing is checked or changed.
void UnInstallAllUsbMultiPorts(unsigned short vendor, unsigned short product,
                               const AnsiString& keep);
// Frees every COM number above 2: there is no database of COM numbers, so nothing changes.
void UnInstallAllComports();
