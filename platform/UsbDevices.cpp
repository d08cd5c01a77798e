#include "platform/UsbDevices.h"

#include <libudev.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>

#include "platform/Exceptions.h"
#include "platform/Posix.h"
#include "platform/WinError.h"

namespace platform {

struct ScriptedUsbDevices::State {
    UniqueFd signal;  // an eventfd: readable while events wait
    std::deque<UsbDeviceEvent> events;
};

namespace {

ScriptedUsbDevices* gScripted = nullptr;

AnsiString Text(const char* value) {
    return value ? AnsiString(value) : AnsiString();
}

class UdevMonitor : public UsbDeviceEvents {
  public:
    UdevMonitor() {
        udev_ = udev_new();
        if (!udev_) RaiseErrno(errno ? errno : ENOMEM);
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_) Fail(errno ? errno : ENOMEM);
        if (const int r =
                udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
            r < 0)
            Fail(-r);
        if (const int r = udev_monitor_enable_receiving(monitor_); r < 0) Fail(-r);
    }
    ~UdevMonitor() override { Release(); }
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    int Descriptor() const override { return udev_monitor_get_fd(monitor_); }

    bool Receive(UsbDeviceEvent& event) override {
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) return false;
        event.Action = Text(udev_device_get_action(device));
        event.Vendor = Text(udev_device_get_sysattr_value(device, "idVendor"));
        event.Product = Text(udev_device_get_sysattr_value(device, "idProduct"));
        event.Serial = Text(udev_device_get_sysattr_value(device, "serial"));
        udev_device_unref(device);
        return true;
    }

  private:
    [[noreturn]] void Fail(int err) {
        Release();
        RaiseErrno(err);
    }
    void Release() {
        if (monitor_) udev_monitor_unref(monitor_);
        if (udev_) udev_unref(udev_);
        monitor_ = nullptr;
        udev_ = nullptr;
    }

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

class ScriptedSource : public UsbDeviceEvents {
  public:
    explicit ScriptedSource(std::shared_ptr<ScriptedUsbDevices::State> state)
        : state_(std::move(state)) {}

    int Descriptor() const override { return state_->signal.Get(); }

    bool Receive(UsbDeviceEvent& event) override {
        if (state_->events.empty()) {
            uint64_t count = 0;  // nothing waits: the descriptor is no longer readable
            (void)!::read(state_->signal.Get(), &count, sizeof count);
            return false;
        }
        event = state_->events.front();
        state_->events.pop_front();
        return true;
    }

  private:
    std::shared_ptr<ScriptedUsbDevices::State> state_;
};

}  // namespace

std::unique_ptr<UsbDeviceEvents> OpenUsbDeviceEvents() {
    if (!gScripted) return std::make_unique<UdevMonitor>();
    if (gScripted->FailOpen) {
        SetLastError(gScripted->FailOpen);
        RaiseLastWin32Error();
    }
    // The source shares the state, so it may outlive the test's object.
    return std::make_unique<ScriptedSource>(gScripted->state_);
}

ScriptedUsbDevices::ScriptedUsbDevices() : state_(std::make_shared<State>()) {
    state_->signal.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!state_->signal) RaiseErrno();
    gScripted = this;
}

ScriptedUsbDevices::~ScriptedUsbDevices() {
    gScripted = nullptr;
}

void ScriptedUsbDevices::Plug(const UsbDeviceEvent& event) {
    state_->events.push_back(event);
    const uint64_t one = 1;
    (void)!::write(state_->signal.Get(), &one, sizeof one);
}

size_t ScriptedUsbDevices::Waiting() const {
    return state_->events.size();
}

}  // namespace platform
