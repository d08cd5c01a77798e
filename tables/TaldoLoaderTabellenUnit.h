// The terminal tables: the terminal table and the defaults table, their versioned table files in
// the shared data folder, and the process-wide lock around every change of a terminal record.
#pragma once

#include "foundation/MutexSem.h"
#include "platform/Exceptions.h"
#include "platform/MemTable.h"
#include "platform/Text.h"

// The process-wide lock of the terminal tables (one per process; re-entrant for its owner).
extern TMutexSem TablesMutex;

// The lock was not had within 2000 ms: "Tabelle in Benutzung".
class ETableAccess : public Exception {
  public:
    explicit ETableAccess(AnsiString message) : Exception(std::move(message)) {}
};

// "V" and the digits after the last "V" of the program's file name ("V353"); "V" alone when the
// name has no "V".
AnsiString ProgramVersionText();
// The digits after the last "V" as a number; EConvertError when there are none.
int ProgramVersionNumber();
// Tests: the program file whose name and folder count from now on ("" = the running program).
void SetProgramPathForTesting(const AnsiString& path);

class TTabellen {
  public:
    // The lock is the process's TablesMutex; it is not owned.
    explicit TTabellen(TMutexSem* lock);
    ~TTabellen();
    TTabellen(const TTabellen&) = delete;
    TTabellen& operator=(const TTabellen&) = delete;

    // The terminal table (one record per terminal, ordered by MACAddress) and the defaults table
    // (the connection kinds with their display texts).
    platform::MemTable TaldoTerminals{"TaldoTerminals"};
    platform::MemTable Vorgaben{"Vorgaben"};
    // The layouts of older versions, for the upgrade only (no events).
    platform::MemTable TaldoTerminalsV000{"TaldoTerminalsV000"};
    platform::MemTable TaldoTerminalsV200{"TaldoTerminalsV200"};
    platform::MemTable TaldoTerminalsV207{"TaldoTerminalsV207"};
    platform::MemTable TaldoTerminalsV332{"TaldoTerminalsV332"};
    platform::MemTable TaldoTerminalsV335{"TaldoTerminalsV335"};
    platform::MemTable TaldoTerminalsV340{"TaldoTerminalsV340"};

    // true: open both tables from their data files (first start: an empty terminal file is
    // written and the defaults file copied from the program folder); false: close them.
    void OpenTables(bool open);
    bool TablesOpen() const;

    // Replace the records by the data file, or write them to it; 26 attempts 100 ms apart.
    void LoadTable(platform::MemTable* table);
    void SaveTable(platform::MemTable* table);

    // Take the lock (ETableAccess after 2000 ms) and insert, edit or delete the current terminal
    // record. The lock stays held until PostAndUnlock or CancelAndUnlock; a failure of the
    // operation itself releases it.
    void LockAndInsert();
    void LockAndEdit();
    void LockAndDelete();
    // Take the lock, reload the terminal table from its file and edit the record with the same
    // MACAddress (60705 when it is gone; the lock is then released).
    void LockReloadAndEdit();
    // Post an edit or insert, save the terminal table, release the lock. A failure leaves the
    // lock held for the caller's CancelAndUnlock.
    void PostAndUnlock();
    // Cancel the edit or insert and release the lock (a failed release is ignored).
    void CancelAndUnlock();
    // Reload the terminal table under the lock and stand on the same record again.
    void ReloadTables();

    // AllUserDataFolder("Norvale") + "/" + stem + version + ".TAB" (no ".TAB" for an empty
    // version); without a version: the current ProgramVersionText.
    AnsiString DataFileName(platform::MemTable* table, const AnsiString& version);
    AnsiString DataFileName(platform::MemTable* table);
    // The same name in the program's folder.
    AnsiString ProgramFileName(platform::MemTable* table, const AnsiString& version);
    AnsiString ProgramFileName(platform::MemTable* table);

    // Field events of the terminal table.
    void TaldoTerminalsAfterInsert(platform::MemTable* dataSet);
    void TaldoTerminalsMACAddessChange(platform::Field* sender);  // the TransmitConfig rule
    void TaldoTerminalsCalcFields(platform::MemTable* dataSet);
    void TaldoTerminalsFirmwareVersionGetText(platform::Field* sender, AnsiString& text,
                                              bool displayText);
    void TaldoTerminalsNoDownloadTimeoutGetText(platform::Field* sender, AnsiString& text,
                                                bool displayText);

  private:
    void Lock();
    AnsiString FileStem(platform::MemTable* table) const;
    AnsiString CurrentMacAddress();
    void ReloadAndLocate();

    TMutexSem* lock_;
};
