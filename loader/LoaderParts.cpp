/*
 * Shared helpers for the polling thread and the client threads. ByThreadClass and PartsOf pick the
 * tables, connection and folders of either thread class. ChangeRecord edits the current terminal
 * row under the table lock, going through a table thread when there is one. IsDue, CycleRunOut and
 * BackOffHolds decide when a row is polled. The rest derive a terminal's address and USB serial
 * number, create and check private temporary folders, and remove them.
 */
#include "loader/internal/LoaderParts.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "foundation/TVerbindungsArt.h"
#include "foundation/Tools.h"
#include "loader/TCPIPClientThread.h"
#include "platform/Posix.h"

using platform::Field;
using platform::MemTable;

namespace loader_internal {

// Dispatch compares the exact demangled class name, so a null thread (empty name), a derived class
// or an unknown class throws. The dynamic_cast only converts once the name has matched.
void ByThreadClass(LoaderThread* thread, const std::function<void(ScLoaderThread*)>& polling,
                   const std::function<void(TTCPIPClientThread*)>& client) {
    const AnsiString name = LoaderThreadClassName(thread);
    if (SameText(name, "ScLoaderThread"))
        polling(dynamic_cast<ScLoaderThread*>(thread));
    else if (SameText(name, "TTCPIPClientThread"))
        client(dynamic_cast<TTCPIPClientThread*>(thread));
    else
        throw Exception("Unerwartete TThread-Klasse");
}

ThreadParts PartsOf(LoaderThread* thread) {
    ThreadParts parts;
    ByThreadClass(
        thread,
        [&](ScLoaderThread* polling) {
            parts.tables = polling->Tables();
            parts.connection = &polling->Connection();
            parts.progressThread = polling;
            parts.downloadFolder = polling->DownloadFolder();
            parts.tableThread = polling->SharedTableThread();
        },
        [&](TTCPIPClientThread* client) {
            // No sign of life for a client thread: no progress thread.
            parts.tables = client->Tables();
            parts.connection = &client->Connection();
            parts.downloadFolder = client->Loader().DownloadFolder();
            parts.tableThread = &client->TableSpans();
        });
    return parts;
}

// Reloads and edits the current TaldoTerminals row under the tables' lock. The edit is posted only
// if change returns. Otherwise it is cancelled, the lock is released and the exception is passed
// on, so the lock is never left held.
void ChangeRecord(TTabellen& tables, const std::function<void(MemTable&)>& change) {
    tables.LockReloadAndEdit();
    try {
        change(tables.TaldoTerminals);
        tables.PostAndUnlock();
    } catch (...) {
        tables.CancelAndUnlock();
        throw;
    }
}

void ChangeRecord(const ThreadParts& parts, const std::function<void(MemTable&)>& change) {
    if (parts.tableThread)
        parts.tableThread->ChangeRecord(*parts.tables, change);
    else
        ChangeRecord(*parts.tables, change);
}

// The flag is cleared after success and after failure alike, so a failed job is not retried on
// every later poll. The attempt's exception is then raised again.
void ClearFlagAfter(const ThreadParts& parts, const char* field,
                    const std::function<void()>& attempt) {
    const auto clear = [&] {
        ChangeRecord(parts, [field](MemTable& t) { t.FieldByName(field).SetAsBoolean(false); });
    };
    try {
        attempt();
    } catch (...) {
        clear();
        throw;
    }
    clear();
}

bool Flag(const MemTable& row, const char* field) {
    return row.FieldByName(field).AsBoolean();
}

bool ValidDeviceId(const Field& macAddress) {
    return !macAddress.IsNull() && Utf8ToWide(macAddress.AsString()).size() == 17;
}

// Connected-in and never-polled rows are never due. Any pending job flag makes a row due at once,
// ahead of the cycle, and so does a row without a complete download.
bool IsDue(const MemTable& row, int pollingCycleMinutes, TDateTime now) {
    const int kind = row.FieldByName("VerbindungsArt").AsInteger();
    if (kind == vaConnectedIn || kind == vaNeverPolled) return false;
    for (const char* job : {"TransmitConfig", "TransmitUpdate", "ErstInbetriebnahme",
                            "ArchivAktivieren", "DownloadProtocol"})
        if (Flag(row, job)) return true;
    const Field& last = row.FieldByName("LastCompleteDownLoad");
    if (last.IsNull()) return true;
    return CycleRunOut(last.AsDateTime(), pollingCycleMinutes, now);
}

// Example: last is 10:00 and Minutes turns the cycle into one hour, so the row is due from just
// after 11:00. A now before last, as when the clock was set back, also counts as due.
bool CycleRunOut(TDateTime last, int pollingCycleMinutes, TDateTime now) {
    return last + Minutes(static_cast<unsigned long>(pollingCycleMinutes)) < now || now < last;
}

// A zero counter never holds. Otherwise passes pause until Secondes(10) after the last error, and
// the pause ends early when now lies before lastErrorTime.
bool BackOffHolds(uint16_t errorCounter, TDateTime lastErrorTime, TDateTime now) {
    if (errorCounter == 0) return false;
    return !(lastErrorTime + Secondes(10) < now) && !(now < lastErrorTime);
}

void AutomaticUpdateRule(MemTable& row, unsigned short firmwareVersion) {
    if (firmwareVersion < ProgramVersionNumber()) {
        row.FieldByName("TransmitConfig").SetAsBoolean(false);
        row.FieldByName("TransmitUpdate").SetAsBoolean(false);
        row.FieldByName("TransmitAutoUpdate").SetAsBoolean(true);
    } else if (Flag(row, "TransmitAutoUpdate")) {
        row.FieldByName("TransmitAutoUpdate").SetAsBoolean(false);
    }
}

// DHCP host names are QXT plus the id's hex pairs. i steps 0, 3 … 15 over aa:bb:cc:dd:ee:ff,
// giving QXTaabbccddeeff. Commissioning uses the fixed factory address on port 8000.
TcpAddress TerminalAddress(const MemTable& row) {
    if (Flag(row, "ErstInbetriebnahme")) return {"192.168.99.1", 8000};
    const int port = row.FieldByName("TCPDatenPort").AsInteger();
    if (Flag(row, "DhcpActive")) {
        const AnsiString mac = row.FieldByName("MACAddress").AsString();
        AnsiString host = "QXT";
        for (size_t i = 0; i + 1 < mac.size(); i += 3) host += mac.substr(i, 2);
        return {host, port};
    }
    return {row.FieldByName("IPAddress").AsString(), port};
}

// Takes the last three pairs of the id: in aa:bb:cc:dd:ee:ff they start at 9, 12 and 15, giving
// DVddeeff.
AnsiString UsbSerialNumber(const AnsiString& deviceId) {
    return "DV" + deviceId.substr(9, 2) + deviceId.substr(12, 2) + deviceId.substr(15, 2);
}

// mkdtemp fills in the trailing XXXXXX and creates the folder with mode 0700. The filled pattern
// is the returned path.
AnsiString MakePrivateFolder(const AnsiString& parent, const char* prefix) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) RaiseErrno();
    return pattern;
}

// lstat does not follow a symbolic link. The folder must belong to the effective user and grant
// nothing to group or others.
bool IsPrivateFolder(const AnsiString& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

void RemoveFolderTree(const AnsiString& folder) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

DialogueFolder::DialogueFolder(const AnsiString& privateFolder)
    : path_(MakePrivateFolder(privateFolder, "")) {}

DialogueFolder::~DialogueFolder() {
    RemoveFolderTree(path_);
}

}  // namespace loader_internal
