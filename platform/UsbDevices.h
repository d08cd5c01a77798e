// USB devices coming and going, the stand-in for a window's device notifications of the USB
// device interface class. The system's source is a libudev monitor of the udev daemon's events
// (netlink group "udev") for the subsystem "usb" and the device type "usb_device"; each event
// gives its action ("add", "remove", "bind" ...) and the vendor id, product id and serial number
// of the device as sysfs holds them ("idVendor", "idProduct", "serial"; empty where the device
// has none, or none left after its removal).
//
// A caller watches Descriptor() for reading (a poll or a socket notifier) and, once it is
// readable, takes the waiting events with Receive until that gives false.
//
// Errors: OpenUsbDeviceEvents raises EWin32Error when the monitor cannot be made (without a udev
// daemon it is made all the same and stays silent). Receive never raises: a message that cannot
// be read is dropped.
// Threads: a source belongs to the thread that opened it; ScriptedUsbDevices to the test's main
// thread.
#pragma once

#include <memory>

#include "platform/Text.h"

namespace platform {

struct UsbDeviceEvent {
    AnsiString Action;
    AnsiString Vendor;   // "0403": four hex digits as sysfs writes them (lower case)
    AnsiString Product;  // "cdf7"
    AnsiString Serial;
};

class UsbDeviceEvents {
  public:
    virtual ~UsbDeviceEvents() = default;
    // Readable while events wait.
    virtual int Descriptor() const = 0;
    // The next waiting event; false when none waits. Never blocks.
    virtual bool Receive(UsbDeviceEvent& event) = 0;
};

// The system's monitor, or while a ScriptedUsbDevices lives, a source of its events.
std::unique_ptr<UsbDeviceEvents> OpenUsbDeviceEvents();

// For tests: installed while it lives. Every source opened meanwhile delivers the events that
// Plug queues (each event to the first source that receives it); with FailOpen set,
// OpenUsbDeviceEvents raises that Windows error instead.
class ScriptedUsbDevices {
  public:
    ScriptedUsbDevices();
    ~ScriptedUsbDevices();
    ScriptedUsbDevices(const ScriptedUsbDevices&) = delete;
    ScriptedUsbDevices& operator=(const ScriptedUsbDevices&) = delete;

    void Plug(const UsbDeviceEvent& event);
    // The events not yet received.
    size_t Waiting() const;
    unsigned long FailOpen = 0;

    struct State;

  private:
    friend std::unique_ptr<UsbDeviceEvents> OpenUsbDeviceEvents();
    std::shared_ptr<State> state_;
};

}  // namespace platform
