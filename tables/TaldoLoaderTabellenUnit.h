// The terminal tables: the terminal table and the defaults table, their versioned table files in
// the shared data folder, and the locks around every change of a terminal record:
// - the process-wide TablesMutex orders the threads of one process;
// - a lock file beside each table file ("TaldoTerminalsV353.TAB.lock") orders the processes (the
//   service and the management program): the loader's reload-to-save span and every load and
//   save hold it; the operator's edit on screen does not, so it never stalls the service. The
//   kernel drops it with a process that dies.
// Both locks are re-entrant for the thread that holds them; both are waited for at most 2000 ms
// in all ("Tabelle in Benutzung"). Each instance belongs to the thread that uses it.
//
// The management program changes the terminal file only by reload and merge
// (ReloadMergeAndSave, MergeAndUnlock): under both locks the file is loaded afresh, only what
// the operator changed is applied to the records as they are now, and the file is saved, so
// what the service wrote meanwhile, on the same record or another, stays.
#pragma once

#include <exception>
#include <functional>
#include <memory>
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
// The folder of that program file ("." when it has none): the running program's folder unless
// a test named another.
AnsiString ProgramFileFolder();

// ServiceExeName(ProgramVersionText()): the service program of this version.
AnsiString CurrentServiceExeName();
// Where the service program of this version is installed: the folder "Service" beside the
// program's folder when the file is there, else the program's folder.
AnsiString ExpectedServiceImagePath();
// The service program of this version that this installation runs: the program file of the
// registered service "TaldoDownloadService" when it is named CurrentServiceExeName(), else
// ExpectedServiceImagePath(). Read it before the service is removed.
AnsiString InstalledServiceImagePath();

// A clear-text service password of an older installation goes into the protected store
// (WriteAccountPassword, administrators only) and out of the program's settings: fromOldSettings
// when it is not empty, else IniFileEx's "Service\AccountPassword" (the stored password stays
// when there is neither). Raises 22000 without IniFileEx, and what the store and the ini raise.
void MovePasswordToStore(const AnsiString& fromOldSettings);

// Tests: the upgrade takes version as a version of asVersion's group ("" for asVersion drops it),
// so that the programs a test starts carry a version of their own.
void SetUpgradeVersionForTesting(const AnsiString& version, const AnsiString& asVersion);
// Tests: called after each step of the upgrade with the step's name (null: none).
void SetUpgradeStepHookForTesting(void (*hook)(const char* step));

// One field of a record change: its name and the value to assign.
struct TFieldChange {
    AnsiString field;
    platform::Variant value;
};

// A change of one terminal record for the reload-and-merge operations.
struct TRecordChange {
    enum class Kind { Edit, Insert, Delete };
    Kind kind = Kind::Edit;
    // Edit, Delete: the MACAddress of the record.
    AnsiString macAddress;
    // Edit: the fields to assign, in this order; Insert: the fields of the new record (its
    // MACAddress among them).
    std::vector<TFieldChange> fields;
};

class TerminalTableThread;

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
    // the table's lock file (ETableAccess after 2000 ms). A table that holds the file as it is now
    // (the file it last loaded or saved, not replaced or changed since, and no record changed:
    // MemTable::HoldsFile) is not read again.
    void LoadTable(platform::MemTable* table);
    void SaveTable(platform::MemTable* table);
    // A load that keeps what it has (the management program's refresh and cancel): as
    // LoadTable, but the records are replaced only by a file read and parsed whole. An edit or
    // insert still open is cancelled first. On a failure (ETableAccess for the lock file; a
    // missing, unreadable or unparsable file: the last exception of the 26 attempts) the table
    // keeps its records, its cursor and its active state.
    void LoadTableKeepingRecords(platform::MemTable* table);

    // Take the process's lock (ETableAccess after 2000 ms) and insert, edit or delete the current
    // terminal record. The lock stays held until PostAndUnlock, MergeAndUnlock or
    // CancelAndUnlock; a failure of the operation itself releases it. The lock file is not taken.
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

    // Reload and merge: take the process's lock and the lock file (ETableAccess after 2000 ms),
    // load the terminal file afresh, apply the changes in their order to its records, save it
    // (not when no change posts or deletes anything), release both locks.
    // - Edit: stand on the record by MACAddress (60705 "Datensatz nach Reload nicht gefunden"
    //   when it is gone), assign the fields through the table, post. A Cfg field sets
    //   TransmitConfig (the rule of TaldoTerminalsMACAddessChange); a given field that the
    //   event of a later assignment changed is assigned again, so each ends as given. No
    //   fields: the record is only looked for.
    // - Insert: a new record (the defaults of TaldoTerminalsAfterInsert), the fields as for an
    //   edit, post: the table's key error (EMemTableError) when the file holds the MACAddress
    //   by now.
    // - Delete: stand on the record by MACAddress (60705 when it is gone) and delete it.
    // All or nothing: a failure raises and leaves the file and the terminal table as they were
    // (records, cursor, an open edit or insert with its values). After a success the terminal
    // table holds the records as saved (an open edit or insert is dropped) and stands on the
    // record of the last change (after a delete: where that record stood). The terminal table
    // must be open (else 50083).
    void ReloadMergeAndSave(const std::vector<TRecordChange>& changes);
    // The change that the open edit or insert of the terminal table makes, read from its buffer:
    // in edit state the fields (in field order) whose value differs from the record as it was
    // when the edit began, for the MACAddress it had then; in insert state every stored field.
    // Raises in browse state.
    TRecordChange PendingChange();
    // Ends an operator's change begun by LockAndInsert, LockAndEdit or LockAndDelete in place of
    // PostAndUnlock: ReloadMergeAndSave of the one change (usually PendingChange(), or the Delete
    // of the record LockAndDelete removed), then the lock of the Lock... operation is released.
    // A failure leaves the table as it was and that lock held, for another attempt or the
    // caller's CancelAndUnlock.
    void MergeAndUnlock(const TRecordChange& change);

    // For a user that needs one terminal's record alone (the thread of a terminal connected in):
    // from now on the terminal table holds only the record whose MACAddress is macAddress, or
    // none when the file has no such record ("" keeps none), and drops the others at once.
    // Every load still reads the whole file, and a change still reloads it whole and saves it
    // whole: the other records are dropped again when the load or the last lock ends, before
    // the lock file is released. Saving the table while it holds the kept record alone raises.
    // A TerminalTableThread serves such a user from its own copy of the whole table instead.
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
    friend class TerminalTableThread;

    // One record change of a group (ChangeTogether): the MACAddress of the record, the change
    // of the record in edit, and what failed it alone.
    struct TGroupChange {
        AnsiString macAddress;
        const std::function<void(platform::MemTable&)>* change = nullptr;
        std::exception_ptr failure;
    };
    // Under both locks: loads the terminal table (not when it holds the file), applies the
    // changes in their order (each stands on its record, 60705 when it is gone, edits, changes,
    // posts; a failure cancels that change alone and is kept with it), and saves once when any
    // posted. Raises what fails them all: the lock, the load or the save.
    void ChangeTogether(std::vector<TGroupChange>& changes);
    // This user's tables take the records of whole (which holds the whole terminal table): the
    // terminal table all of them, or the kept record alone (KeepOnlyRecord), and stands on the
    // record with the MACAddress it stood on. Closed tables are opened first, the defaults table
    // with whole's records. false when it stood on no record or that record is gone.
    bool TakeRecordsFrom(TTabellen& whole);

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
    // LoadTable (keep: LoadTableKeepingRecords).
    void LoadDataFile(platform::MemTable* table, bool keep);
    // The fields, defaults and events of the terminal record.
    void DefineTerminalTable(platform::MemTable& table);
    // A table of the terminal table's layout for the reload of ReloadMergeAndSave (made once).
    platform::MemTable& MergeTable();
    // One change of ReloadMergeAndSave on the freshly loaded table; whether it posted or deleted.
    static bool ApplyChange(platform::MemTable& table, const TRecordChange& change);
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
    std::unique_ptr<platform::MemTable> merge_;
};
