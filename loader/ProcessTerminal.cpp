// The dialogue with one open, identified terminal: archive period, VEXU files, clock, end of
// transfer.
#include "foundation/ExceptionEx.h"
#include "loader/ScLoaderThreadUnit.h"
#include "loader/internal/LoaderParts.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/StringTable.h"

using loader_internal::ChangeRecord;
using loader_internal::Flag;
using platform::MemTable;

namespace {

// Sends the archive period of the row; ArchivAktivieren is cleared after the attempt, whatever
// its outcome.
void ActivateArchive(LoaderThread* thread, TTabellen& tables, TKommConnection& conn,
                     const AnsiString& deviceId) {
    const auto clearFlag = [&] {
        ChangeRecord(tables,
                     [](MemTable& t) { t.FieldByName("ArchivAktivieren").SetAsBoolean(false); });
    };
    try {
        const MemTable& row = tables.TaldoTerminals;
        ThreadMessage(LoadStr(50116) + " ...", thread, deviceId);  // "Archiv aktivieren"
        if (row.FieldByName("FirmwareVersion").AsInteger() < 200)
            // "Geräte-Archiv aktivieren", "Host-Funktion nicht unterstüzt"
            throw EKommunikation(LoadStr(50109), LoadStr(50140));
        TDateTime from = 0.0, to = EncodeDate(9999, 12, 31);
        const platform::Field& dateFrom = row.FieldByName("ArchivAktivierenDateFrom");
        const platform::Field& dateTo = row.FieldByName("ArchivAktivierenDateTo");
        if (!dateFrom.IsNull() && dateFrom.AsDateTime() > 0.0) from = dateFrom.AsDateTime();
        if (!dateTo.IsNull() && dateTo.AsDateTime() > 0.0) to = dateTo.AsDateTime();
        if (!KommSetArchivePeriod(conn, from, to)) throw EKommunikation(LoadStr(50109), conn);
    } catch (...) {
        clearFlag();
        throw;
    }
    clearFlag();
    ThreadMessage(LoadStr(50116) + " - Ok !", thread, deviceId);
}

}  // namespace

void ProcessTerminal(LoaderThread* thread, const AnsiString& transferFolder,
                     const AnsiString& /*updateFolder*/, const AnsiString& /*protocolFolder*/,
                     int full, const AnsiString& deviceId, int newFirmware) {
    const loader_internal::ThreadParts parts = loader_internal::PartsOf(thread);
    TTabellen& tables = *parts.tables;
    TKommConnection& conn = *parts.connection;

    if (full && Flag(tables.TaldoTerminals, "ArchivAktivieren"))
        ActivateArchive(thread, tables, conn, deviceId);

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

    // The jobs of the row (protocol file, commissioning, configuration and firmware uploads)
    // run here under LoaderMutex; they come with their own change.

    if (conn.FrameVariant == 1 && !KommEndTransfer(conn))
        throw EKommunikation(LoadStr(50110), conn);  // "Ende der Übertragung senden"
}
