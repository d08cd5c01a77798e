// Opening a terminal: the line by connection kind, its time-outs, the identify exchange, the
// checks of the reported device id, the automatic-update rule and the frame variant.
#include "foundation/ExceptionEx.h"
#include "foundation/TVerbindungsArt.h"
#include "foundation/Tools.h"
#include "loader/ScLoaderThreadUnit.h"
#include "loader/internal/LoaderParts.h"
#include "platform/Format.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

using loader_internal::ChangeRecord;
using loader_internal::Flag;
using platform::MemTable;

namespace {

constexpr const char* kFactoryDeviceId = "00:06:98:30:00:00";
constexpr const char* kFactoryAddress = "192.168.99.1";
constexpr int kBaud = 115200;
constexpr int kFormat = 3;  // 8 data bits, no parity, 1 stop bit
constexpr int kReadTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 3000;
// From this firmware version the line uses frame variant 1, for which ProcessTerminal sends an end
// of transfer.
constexpr unsigned short kLongFrameFirmware = 200;

}  // namespace

// ARP entries are cleared only with administrator rights. Without them, commissioning or
// reinitialization is reported as an error, but the socket is still opened. No failure of this
// step stops the open, and an ERROR_NO_DATA is not reported at all. Only a failed KommOpenSocket
// throws.
void ScLoaderThread::OpenTcpLine() {
    const MemTable& row = tables_->TaldoTerminals;
    try {
        if (RunningAsAdministrator()) {
            ClearArpCache(row.FieldByName("MACAddress").AsString(),
                          row.FieldByName("IPAddress").AsString());
            ClearArpCache(kFactoryDeviceId, kFactoryAddress);
        } else if (Flag(row, "ErstInbetriebnahme") || Flag(row, "NeuInitialisierung")) {
            throw Exception(LoadStr(50120));
        }
    } catch (const EWin32ErrorEx& e) {
        if (e.ErrorCode != ERROR_NO_DATA) SyncExceptionMessage(LoadStr(50121) + e.Message);
    } catch (const Exception& e) {
        SyncExceptionMessage(LoadStr(50121) + e.Message);  // "@TCP/IP ARP-Cache löschen\n"
    }
    const loader_internal::TcpAddress address = loader_internal::TerminalAddress(row);
    if (!KommOpenSocket(connection_, address.host, address.port, Owner(), 0))
        throw EKommunikation(LoadStr(50074), connection_);  // "TCP/IP-Verbindung öffnen"
}

void ScLoaderThread::OpenLine(int kind) {
    const MemTable& row = tables_->TaldoTerminals;
    switch (kind) {
        case vaTcpIp:
            OpenTcpLine();
            break;
        case vaUsbDirect: {
            const AnsiString serial =
                loader_internal::UsbSerialNumber(row.FieldByName("MACAddress").AsString());
            // A missing device (ERROR_FILE_NOT_FOUND) raises the status KommUsbNotConnected
            // instead of the connection's error, so an unplugged terminal can be told apart from
            // other open failures.
            if (!KommOpenUsb(connection_, 0x0403, 0xCDF7, serial, kBaud, kFormat)) {
                if (connection_.Port.LastError == ERROR_FILE_NOT_FOUND)  // not plugged in
                    throw EKommunikation(LoadStr(50031), 0, KommUsbNotConnected);
                throw EKommunikation(LoadStr(50031), connection_);  // "USB-Direkt ..."
            }
            break;
        }
        case vaComDirect:
            if (!KommOpenCom(connection_, row.FieldByName("Comport").AsInteger(), kBaud, kFormat))
                throw EKommunikation(LoadStr(50107), connection_);  // "COM-Direkt ..."
            break;
        // This kind is refused here, and IsDue never marks such a row due.
        case vaConnectedIn:
            throw Exception(LoadStr(50122));  // "TCPIP-ClientVerbindung hier nicht erlaubt"
        default:
            // "Kommunikationsport öffnen", "Nicht unterstützte Verbindungsart"
            throw EKommunikation(LoadStr(50020), LoadStr(50021));
    }
}

// Commissioning needs the terminal to still report the factory id, and it skips the version rule.
// Reinitialization skips every check. Otherwise the reported id must match the row's. An outdated
// firmware or a pending automatic update is then settled by AutomaticUpdateRule in one record
// change.
void ScLoaderThread::CheckIdentity(const AnsiString& deviceId, const AnsiString& id,
                                   unsigned short firmwareVersion) {
    const MemTable& row = tables_->TaldoTerminals;
    if (Flag(row, "ErstInbetriebnahme")) {
        // "@Inbetriebnahme nicht möglich", "Das Gerät hat bereits eine ID (%s)"
        if (id != kFactoryDeviceId)
            throw EKommunikation(LoadStr(50123), Format(LoadStr(50075), id));
        return;
    }
    if (Flag(row, "NeuInitialisierung")) return;
    if (id != deviceId) throw EKommunikation(LoadStr(50020), Format(LoadStr(50076), deviceId, id));
    if (firmwareVersion < ProgramVersionNumber() || Flag(row, "TransmitAutoUpdate"))
        ChangeRecord(RecordChangeParts(), [firmwareVersion](MemTable& t) {
            loader_internal::AutomaticUpdateRule(t, firmwareVersion);
        });
}

// Only tables and tableThread are filled, which is all that ChangeRecord reads. The other parts
// keep their defaults.
loader_internal::ThreadParts ScLoaderThread::RecordChangeParts() const {
    loader_internal::ThreadParts parts;
    parts.tables = tables_.get();
    parts.tableThread = SharedTableThread();
    return parts;
}

// RepeatPendingAbort right after the open re-arms an abort that arrived while the line was
// opening, so the first command then fails as aborted. Any failure after OpenLine closes the line.
// A failure inside OpenLine is outside this handler. firmwareVersion keeps what KommIdentify wrote
// even if a later check throws.
void ScLoaderThread::OpenTerminal(const AnsiString& deviceId, unsigned short& firmwareVersion) {
    SyncMessageBreak();
    ThreadMessage(LoadStr(50073), this, deviceId);  // "Terminal polling ..."
    SyncMessageBreak();
    ThreadMessage(LoadStr(50011), this, deviceId);  // "Kommunikationsport öffnen ..."
    // The connection kind stored in the row chooses TCP/IP, USB or COM.
    OpenLine(tables_->TaldoTerminals.FieldByName("VerbindungsArt").AsInteger());
    try {
        RepeatPendingAbort();
        if (!KommSetTimeouts(connection_, kReadTimeoutMs, kWriteTimeoutMs))
            throw EKommunikation(LoadStr(50020), connection_);
        AnsiString id;
        if (!KommIdentify(connection_, &id, &firmwareVersion))
            throw EKommunikation(LoadStr(50020), connection_);
        CheckIdentity(deviceId, id, firmwareVersion);
        const unsigned short version = firmwareVersion;
        ChangeRecord(RecordChangeParts(), [version](MemTable& t) {
            t.FieldByName("FirmwareVersion").SetAsInteger(version);
        });
        // Older firmware keeps the connection's current frame variant.
        if (firmwareVersion >= kLongFrameFirmware) connection_.FrameVariant = 1;
        ThreadMessage(LoadStr(50012), this, id);  // "Kommunikationsport öffnen - Ok !"
    } catch (...) {
        KommClose(connection_, 0);
        throw;
    }
}
