// The dialogue with one open, identified terminal: archive period, VEXU files, clock, the jobs
// under LoaderMutex, end of transfer.
#include <algorithm>

#include "foundation/ExceptionEx.h"
#include "loader/ArchivePeriod.h"
#include "loader/ScLoaderThreadUnit.h"
#include "loader/internal/LoaderJobs.h"
#include "loader/internal/LoaderParts.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/StringTable.h"

using loader_internal::Flag;
using platform::MemTable;

namespace {

// Sends the archive period of the row; ArchivAktivieren is cleared after the attempt, whatever
// its outcome.
void ActivateArchive(LoaderThread* thread, const loader_internal::ThreadParts& parts,
                     const AnsiString& deviceId) {
    TKommConnection& conn = *parts.connection;
    loader_internal::ClearFlagAfter(parts, "ArchivAktivieren", [&] {
        const MemTable& row = parts.tables->TaldoTerminals;
        ThreadMessage(LoadStr(50116) + " ...", thread, deviceId);  // "Archiv aktivieren"
        if (row.FieldByName("FirmwareVersion").AsInteger() < 200)
            // "Geräte-Archiv aktivieren", "Host-Funktion nicht unterstüzt"
            throw EKommunikation(LoadStr(50109), LoadStr(50140));
        TDateTime from = 0.0, to = 0.0;
        ArchivePeriodOfRow(row, from, to);
        if (!KommSetArchivePeriod(conn, from, to)) throw EKommunikation(LoadStr(50109), conn);
    });
    ThreadMessage(LoadStr(50116) + " - Ok !", thread, deviceId);
}

constexpr unsigned long kJobLockWaitMs = 1000;
constexpr int64_t kBusyWaitMs = 60000;
constexpr int64_t kWaitSliceMs = 100;

bool JobPending(const MemTable& row) {
    for (const char* job : {"ErstInbetriebnahme", "NeuInitialisierung", "TransmitConfig",
                            "TransmitUpdate", "TransmitAutoUpdate", "DownloadProtocol"})
        if (Flag(row, job)) return true;
    return false;
}

// Waits ms of the platform's clock with the line open; an abort request of the line (Terminate,
// NewParameter) ends the wait within a slice, and the next command then fails as aborted.
void WaitUnlessAborted(const TKommConnection& conn, int64_t ms) {
    const int64_t end = platform::MonotonicMs() + ms;
    for (int64_t left = ms; left > 0 && conn.AbortRequest == KommAbortNone;
         left = end - platform::MonotonicMs())
        platform::SleepMs(std::min(left, kWaitSliceMs));
}

// A failed release is reported and goes no further.
void ReleaseJobLock(LoaderThread* thread, const AnsiString& deviceId) {
    try {
        LoaderMutex.Release();
    } catch (const Exception& e) {
        ThreadExceptionMessage(e.Message, thread, deviceId);
    }
}

// The protocol file when asked, then at most one upload job, chosen by the flags as they stand
// after the fetch. A job's exception leaves after the release of the lock.
void RunJobs(LoaderThread* thread, TTabellen& tables, TKommConnection& conn,
             const AnsiString& updateFolder, const AnsiString& protocolFolder,
             const AnsiString& deviceId) {
    if (!LoaderMutex.Access2(kJobLockWaitMs)) {
        // Another thread's job: this dialogue's jobs wait for its next poll, their flags set.
        ThreadExceptionMessage(LoadStr(60948), thread, deviceId);  // "Config/Update ... Timeout"
        WaitUnlessAborted(conn, kBusyWaitMs);
        return;
    }
    try {
        const MemTable& row = tables.TaldoTerminals;
        if (Flag(row, "DownloadProtocol")) DownloadProtocolFile(thread, protocolFolder, deviceId);
        if (Flag(row, "ErstInbetriebnahme") || Flag(row, "NeuInitialisierung"))
            CommissionTerminal(thread, updateFolder, deviceId);
        else if (Flag(row, "TransmitConfig"))
            loader_internal::TransmitConfiguration(thread, updateFolder, deviceId);
        else if (Flag(row, "TransmitUpdate") || Flag(row, "TransmitAutoUpdate"))
            loader_internal::TransmitFirmware(thread, updateFolder, deviceId);
    } catch (...) {
        ReleaseJobLock(thread, deviceId);
        throw;
    }
    ReleaseJobLock(thread, deviceId);
}

}  // namespace

void ProcessTerminal(LoaderThread* thread, const AnsiString& transferFolder,
                     const AnsiString& updateFolder, const AnsiString& protocolFolder, int full,
                     const AnsiString& deviceId, int newFirmware) {
    const loader_internal::ThreadParts parts = loader_internal::PartsOf(thread);
    TTabellen& tables = *parts.tables;
    TKommConnection& conn = *parts.connection;

    if (full && Flag(tables.TaldoTerminals, "ArchivAktivieren"))
        ActivateArchive(thread, parts, deviceId);

    AnsiString folder = transferFolder;
    if (full && !Flag(tables.TaldoTerminals, "GlobalTransferPath"))
        folder = tables.TaldoTerminals.FieldByName("TransferPath").AsString();

    try {
        DownloadVexuFiles(thread, folder, full, deviceId, newFirmware);
    } catch (EWin32Error& e) {
        // A file-system failure: named by the terminal of this dialogue.
        e.Message = Format("%s - %s", deviceId, e.Message);
        throw;
    }

    if (!KommSetClock(conn)) throw EKommunikation(LoadStr(50046), conn);  // "Systemzeit senden"

    if (full && JobPending(tables.TaldoTerminals))
        RunJobs(thread, tables, conn, updateFolder, protocolFolder, deviceId);

    if (conn.FrameVariant == 1 && !KommEndTransfer(conn))
        throw EKommunikation(LoadStr(50110), conn);  // "Ende der Übertragung senden"
}
