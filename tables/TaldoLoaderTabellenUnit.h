// The terminal tables: the terminal table and the defaults table, their versioned table files in
// the shared data folder, and the locks around every change of a terminal record:
// - the process-wide TablesMutex orders the threads of one process;
// - a lock file beside each table file ("TaldoTerminalsV353.TAB.lock") orders the processes (the
//   service and the management program): the loader's reload-to-save span and every load and
//   save hold it; the operator's edit on screen does not, so it never stalls the service. The
//   kernel drops it with a process that dies.
// Both locks are re-entrant for the thread that holds them; both are waited for at most 2000 ms
// in all ("Tabelle in Benutzung"). Each instance belongs to the thread that uses it.
#pragma once

#include <optional>
#include <vector>

#include "foundation/MutexSem.h"
#include "foundation/TIniFileEx.h"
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

// ServiceExeName(ProgramVersionText()): the service program of this version.
AnsiString CurrentServiceExeName();
// Where the service program of this version is installed: the folder "Service" beside the
// program's folder when the file is there, else the program's folder.
AnsiString ExpectedServiceImagePath();

// Tests: the upgrade takes version as a version of asVersion's group ("" for asVersion drops it),
// so that the programs a test starts carry a version of their own.
void SetUpgradeVersionForTesting(const AnsiString& version, const AnsiString& asVersion);
// Tests: called after each step of the upgrade with the step's name (null: none).
void SetUpgradeStepHookForTesting(void (*hook)(const char* step));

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

    // Replace the records by the data file, or write them to it; 26 attempts 100 ms apart, under
    // the table's lock file (ETableAccess after 2000 ms).
    void LoadTable(platform::MemTable* table);
    void SaveTable(platform::MemTable* table);

    // Take the process's lock (ETableAccess after 2000 ms) and insert, edit or delete the current
    // terminal record. The lock stays held until PostAndUnlock or CancelAndUnlock; a failure of
    // the operation itself releases it. The lock file is not taken.
    void LockAndInsert();
    void LockAndEdit();
    void LockAndDelete();
    // Take the process's lock and the lock file, reload the terminal table from its file and edit
    // the record with the same MACAddress (60705 when it is gone; the locks are then released).
    void LockReloadAndEdit();
    // Post an edit or insert, save the terminal table, release the locks. A failure leaves the
    // locks held for the caller's CancelAndUnlock.
    void PostAndUnlock();
    // Cancel the edit or insert and release the locks (a failed release is ignored).
    void CancelAndUnlock();
    // Reload the terminal table under both locks and stand on the same record again.
    void ReloadTables();

    // For a user that needs one terminal's record alone (the thread of a terminal connected in):
    // from now on the terminal table holds only the record whose MACAddress is macAddress, or
    // none when the file has no such record ("" keeps none), and drops the others at once.
    // Every load still reads the whole file, and a change still reloads it whole and saves it
    // whole: the other records are dropped again when the load or the last lock ends, before
    // the lock file is released. Saving the table while it holds the kept record alone raises.
    void KeepOnlyRecord(const AnsiString& macAddress);

    // AllUserDataFolder("Norvale") + "/" + stem + version + ".TAB" (no ".TAB" for an empty
    // version); without a version: the current ProgramVersionText.
    AnsiString DataFileName(platform::MemTable* table, const AnsiString& version);
    AnsiString DataFileName(platform::MemTable* table);
    // The same name in the program's folder.
    AnsiString ProgramFileName(platform::MemTable* table, const AnsiString& version);
    AnsiString ProgramFileName(platform::MemTable* table);

    // The upgrade of an older installation, run by the management program once after
    // OpenTables(true) and before anything else touches the terminals (main thread). The
    // installed version is "Version\Current" of "CurrentVersion.INI" in the data folder, else of
    // the one an older installation left in the program folder. None: the current version is
    // recorded. An older one (root only, else 60690; a version of no group gives 60691; neither
    // changes anything): the old service is removed and the old programs ended, the old settings
    // imported and the old table migrated, "Version\Last" and "Version\Current" recorded, and
    // the service installed anew when it was installed and not disabled (its failures carry
    // 60693 in front). The old installation's files are only read; the program folder's version
    // file is deleted at the end. An upgrade stopped anywhere runs again from where it stands at
    // the next call and ends as an uninterrupted one; the reinstall decision is kept in
    // "Version\Reinstall" until the service's installation has run.
    void Upgrade();
    // Copies every value of the older version's settings file (in the program's folder or the
    // data folder) into the program's settings (IniFileEx), overwriting. A clear-text service
    // password ("Service\AccountPassword", of the old file or the program's settings) goes into
    // the protected store instead and out of the program's settings. The old file stays.
    void ImportIniFile(const AnsiString& oldVersion, TIniFileEx::StoreLocation location);
    // Replaces the terminal table by the records of the older version's table file in the
    // older layout (fields by name; new fields keep their insert defaults) and saves it. No old
    // file: nothing. A record that the table refuses raises; the table is then loaded from its
    // file again, which stays as it was. The old file stays.
    void MigrateTable(platform::MemTable* layout, const AnsiString& oldVersion,
                      TIniFileEx::StoreLocation location);

    // Field events of the terminal table.
    void TaldoTerminalsAfterInsert(platform::MemTable* dataSet);
    void TaldoTerminalsMACAddessChange(platform::Field* sender);  // the TransmitConfig rule
    void TaldoTerminalsCalcFields(platform::MemTable* dataSet);
    void TaldoTerminalsFirmwareVersionGetText(platform::Field* sender, AnsiString& text,
                                              bool displayText);
    void TaldoTerminalsNoDownloadTimeoutGetText(platform::Field* sender, AnsiString& text,
                                                bool displayText);

  private:
    // Holds the lock file of a table for its lifetime (ETableAccess after 2000 ms).
    class FileLockHold {
      public:
        FileLockHold(TTabellen& tables, platform::MemTable* table);
        ~FileLockHold();
        FileLockHold(const FileLockHold&) = delete;
        FileLockHold& operator=(const FileLockHold&) = delete;

      private:
        AnsiString lockFile_;
    };

    // Takes the process's lock and, betweenProcesses, the terminal table's lock file.
    void Lock(bool betweenProcesses);
    // Releases what the matching Lock took.
    void Unlock();
    void ReleaseMutex();
    template <class Fn>
    void LockedChange(Fn fn);
    AnsiString LockFileName(platform::MemTable* table);
    static void TakeFileLock(const AnsiString& lockFile, long waitMs);
    AnsiString FileStem(platform::MemTable* table) const;
    AnsiString CurrentMacAddress();
    void ReloadAndLocate();
    // Drops every record of the terminal table but the kept one (KeepOnlyRecord).
    void DropOtherRecords();
    // Ends the old version's service program (the file serviceProgram) and its management program
    // in the program folder; processes of the same names elsewhere are not this installation's.
    void EndOldPrograms(const AnsiString& installed, const AnsiString& serviceProgram);
    void FinishUpgrade(TIniFileEx& versions);
    void InstallService();

    TMutexSem* lock_;
    // One entry for each Lock not yet matched: the lock file it took ("" for none).
    std::vector<AnsiString> held_;
    // The one record the terminal table keeps (KeepOnlyRecord); none: all of them.
    std::optional<AnsiString> keepOnly_;
    // The terminal table holds the kept record alone, not the whole file: it is not saved.
    bool partial_ = false;
};
