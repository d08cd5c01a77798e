#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/ExceptionEx.h"
#include "foundation/UsbSerialPorts.h"
#include "platform/WinError.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using testing_support::RaisedCode;
using testing_support::RaisedMessage;
using testing_support::TestRoot;
using testing_support::WriteTextFile;

namespace {

// A tty in sysfs: its folder below devices/<parent> and the class/tty link to it.
void AddTty(const TestRoot& root, const std::string& parent, const std::string& tty) {
    const std::string folder = "devices/" + parent + "/tty/" + tty;
    WriteTextFile(root / ("sys/" + folder + "/dev"), "4:64\n");
    fs::create_directories(root / "sys/class/tty");
    fs::create_symlink("../../" + folder, root / ("sys/class/tty/" + tty));
}

// A USB serial converter as Linux shows it: device folder with the ids, interface, port, tty.
void AddConverter(const TestRoot& root, int index, const char* vendor, const char* product,
                  const char* serial) {
    const std::string n = std::to_string(index + 1);
    const std::string device = "pci0000:00/0000:00:14.0/usb1/1-" + n;
    WriteTextFile(root / ("sys/devices/" + device + "/idVendor"), std::string(vendor) + "\n");
    WriteTextFile(root / ("sys/devices/" + device + "/idProduct"), std::string(product) + "\n");
    WriteTextFile(root / ("sys/devices/" + device + "/serial"), std::string(serial) + "\n");
    const std::string tty = "ttyUSB" + std::to_string(index);
    AddTty(root, device + "/1-" + n + ":1.0/" + tty, tty);
}

}  // namespace

TEST(UsbSerialPorts, LookupBySerialAndByIndex) {
    TestRoot root;
    WriteTextFile(root / "sys/devices/pci0000:00/0000:00:14.0/usb1/idVendor",
                  "1d6b\n");  // root hub
    AddTty(root, "platform/serial8250", "ttyS0");
    AddConverter(root, 0, "0403", "6001", "FT000001");
    AddConverter(root, 1, "0403", "cdf7", "DV12ABCD");
    AddConverter(root, 2, "0403", "CDF7", "DV12ABCE");

    EXPECT_EQ(GetUsbComport(0x0403, 0xCDF7, "DV12ABCD"), root / "dev/ttyUSB1");
    EXPECT_EQ(GetUsbComport(0x0403, 0xCDF7, "dv12abce"), root / "dev/ttyUSB2");
    for (const char* serial : {"DV000000", "FT000001", ""}) {
        SCOPED_TRACE(serial);
        try {
            GetUsbComport(0x0403, 0xCDF7, serial);
            ADD_FAILURE() << "no exception";
        } catch (const EWin32Error& e) {
            EXPECT_EQ(e.ErrorCode, ERROR_DEV_NOT_EXIST);
        }
    }

    ASSERT_EQ(UsbComportCount(), 3);
    AnsiString port = "x";
    EXPECT_FALSE(GetUsbComport(0x0403, 0xCDF7, 0, &port));
    EXPECT_EQ(port, "");
    EXPECT_TRUE(GetUsbComport(0x0403, 0xCDF7, 2, &port));
    EXPECT_EQ(port, root / "dev/ttyUSB2");
    EXPECT_THROW(GetUsbComport(0x0403, 0xCDF7, 3, &port), Exception);
    EXPECT_THROW(GetUsbComport(0x0403, 0xCDF7, -1, &port), Exception);

    const auto ports = UsbSerialPorts();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].Vendor, 0x0403);
    EXPECT_EQ(ports[0].Product, 0x6001);
    EXPECT_EQ(ports[1].Serial, "DV12ABCD");
    EXPECT_EQ(ports[1].TtyName, "ttyUSB1");
}

TEST(UsbSerialPorts, NoSysfsMeansNoDevice) {
    TestRoot root;
    EXPECT_EQ(UsbComportCount(), 0);
    EXPECT_THROW(GetUsbComport(0x0403, 0xCDF7, "DV12ABCD"), EWin32ErrorEx);
}

TEST(UsbSerialPorts, RemovalChecksThePresentConvertersAndChangesNothing) {
    TestRoot root;
    AddConverter(root, 0, "0403", "cdf7", "DV12ABCD");
    AddConverter(root, 1, "0403", "cdf7", "DV12ABCE");
    AddConverter(root, 2, "0403", "6001", "FT000001");

    EXPECT_NO_THROW(UnInstallUsbComport(0x0403, 0xCDF7, "dv12abcd"));
    EXPECT_EQ(RaisedCode([] { UnInstallUsbComport(0x0403, 0xCDF7, "DV000000"); }),
              static_cast<unsigned long>(ERROR_DEV_NOT_EXIST));
    EXPECT_NO_THROW(UnInstallAllUsbComports(0x0403, 0xCDF7, "DV12ABCE"));
    EXPECT_NO_THROW(UnInstallAllUsbComports(0x0403, 0xCDF7, ""));
    EXPECT_NO_THROW(UnInstallAllUsbMultiPorts(0x0403, 0xCDF7, ""));
    EXPECT_NO_THROW(UnInstallAllComports());
    EXPECT_EQ(UsbSerialPorts().size(), 3u);

    // A converter whose line is COM2 is never removed; removing all the others stops there.
    const std::string device = "pci0000:00/0000:00:14.0/usb1/1-9";
    WriteTextFile(root / ("sys/devices/" + device + "/idVendor"), "0403\n");
    WriteTextFile(root / ("sys/devices/" + device + "/idProduct"), "cdf7\n");
    WriteTextFile(root / ("sys/devices/" + device + "/serial"), "COM2LINE\n");
    AddTty(root, device + "/1-9:1.0/ttyS1", "ttyS1");
    EXPECT_EQ(RaisedMessage([] { UnInstallUsbComport(0x0403, 0xCDF7, "COM2LINE"); }),
              "Portnummer ungültig");
    EXPECT_EQ(RaisedMessage([] { UnInstallAllUsbComports(0x0403, 0xCDF7, "DV12ABCD"); }),
              "Portnummer ungültig");
    EXPECT_NO_THROW(UnInstallAllUsbComports(0x0403, 0xCDF7, "com2line"));
}
