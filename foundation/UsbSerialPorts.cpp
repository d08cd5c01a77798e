#include "foundation/UsbSerialPorts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "foundation/ExceptionEx.h"
#include "platform/Locations.h"
#include "platform/WinError.h"

namespace fs = std::filesystem;

namespace {

bool ReadAttribute(const fs::path& file, AnsiString& value) {
    std::ifstream in(file);
    if (!in) return false;
    std::getline(in, value);
    value = Trim(value);
    return true;
}

bool ReadHexAttribute(const fs::path& file, unsigned short& value) {
    AnsiString text;
    if (!ReadAttribute(file, text) || text.empty() || text.size() > 4) return false;
    unsigned v = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                               ? c - '0'
                                               : (c | 0x20) - 'a' + 10);
    }
    value = static_cast<unsigned short>(v);
    return true;
}

// Walks up from a tty's device to the USB device that carries the ids, not leaving sysRoot.
bool FindUsbDevice(fs::path dir, const fs::path& sysRoot, TUsbSerialPort& port) {
    std::error_code ec;
    for (int depth = 0; depth < 16 && !dir.empty(); ++depth) {
        const auto rel = dir.lexically_relative(sysRoot);
        if (rel.empty() || *rel.begin() == "..") return false;
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
            if (!ReadHexAttribute(dir / "idVendor", port.Vendor) ||
                !ReadHexAttribute(dir / "idProduct", port.Product))
                return false;
            if (!ReadAttribute(dir / "serial", port.Serial)) port.Serial.clear();
            return true;
        }
        if (dir == sysRoot) return false;
        dir = dir.parent_path();
    }
    return false;
}

}  // namespace

std::vector<TUsbSerialPort> UsbSerialPorts() {
    std::vector<TUsbSerialPort> ports;
    std::error_code ec;
    const fs::path sysRoot = fs::weakly_canonical(fs::path(platform::SysFolder()), ec);
    const fs::path ttys = sysRoot / "class" / "tty";
    for (fs::directory_iterator it(ttys, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        std::error_code ec2;
        fs::path start = fs::exists(entry / "device", ec2) ? fs::canonical(entry / "device", ec2)
                                                           : fs::canonical(entry, ec2);
        if (ec2) continue;
        TUsbSerialPort port;
        if (!FindUsbDevice(start, sysRoot, port)) continue;
        port.TtyName = entry.filename().string();
        port.Device = platform::JoinPath(platform::DevFolder(), port.TtyName);
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(), [](const TUsbSerialPort& a, const TUsbSerialPort& b) {
        return a.TtyName < b.TtyName;
    });
    return ports;
}

AnsiString GetUsbComport(unsigned short vendor, unsigned short product, const AnsiString& serial) {
    for (const auto& port : UsbSerialPorts())
        if (port.Vendor == vendor && port.Product == product && SameText(port.Serial, serial))
            return port.Device;
    throw EWin32ErrorEx(ERROR_DEV_NOT_EXIST);
}

int UsbComportCount() {
    return static_cast<int>(UsbSerialPorts().size());
}

bool GetUsbComport(unsigned short vendor, unsigned short product, int index, AnsiString* port) {
    const auto ports = UsbSerialPorts();
    if (port) port->clear();
    if (index < 0 || index >= static_cast<int>(ports.size()))
        throw Exception("Enum-Index hat ungültigen Wert");
    const auto& p = ports[static_cast<size_t>(index)];
    if (p.Vendor != vendor || p.Product != product) return false;
    if (port) *port = p.Device;
    return true;
}

void UnInstallUsbComport(unsigned short vendor, unsigned short product, const AnsiString& serial) {
    const AnsiString device = GetUsbComport(vendor, product, serial);
    for (const char* fixed : {"ttyS0", "ttyS1"})
        if (device == platform::JoinPath(platform::DevFolder(), fixed))
            throw Exception("Portnummer ungültig");
}

void UnInstallAllUsbComports(unsigned short vendor, unsigned short product,
                             const AnsiString& keep) {
    for (const auto& port : UsbSerialPorts())
        if (port.Vendor == vendor && port.Product == product && !SameText(port.Serial, keep))
            UnInstallUsbComport(vendor, product, port.Serial);
}

void UnInstallAllUsbMultiPorts(unsigned short, unsigned short, const AnsiString&) {}

void UnInstallAllComports() {}
