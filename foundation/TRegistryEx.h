// The registry class of the programs: values under the application key
// "Software\Dovrane System GmbH\<application name>" (platform::ApplicationName) in
// HKEY_LOCAL_MACHINE or
// HKEY_CURRENT_USER, addressed by key paths ("Allgemein\LastActivePageIndex": the key part
// before the last backslash, the value name after it). Every typed read takes a default and
// stores it first when the value is missing; that read and write form one locked cycle.
//
// Texts are REG_SZ without terminating zero, numbers and flags REG_DWORD, floating-point and
// date values 8-byte REG_BINARY. Failing registry calls raise EWin32ErrorEx with the Windows
// error number; a stored value of the wrong type raises "Falschen Datentyp gefunden ".
#pragma once

#include <cstdint>
#include <set>

#include "platform/DateTime.h"
#include "platform/RegistryStore.h"
#include "platform/Text.h"

enum TRegDataType { rdUnknown = 0, rdString = 1, rdExpandString = 2, rdInteger = 3, rdBinary = 4 };

struct TRegKeyInfo {
    int NumSubKeys = 0;
    int MaxSubKeyLen = 0;
    int NumValues = 0;
    int MaxValueLen = 0;
    int MaxDataLen = 0;
    uint64_t FileTime = 0;  // 100 ns since 1601-01-01 (UTC)
};

class TForm;
class TDBGrid;
class TListView;

class TRegistryEx {
  public:
    enum BackupKey { bkLocalMachine = 0, bkCurrentUser = 1, bkBdeConfiguration = 2 };
    using BackupKeys = std::set<BackupKey>;

    // The application is the running program; its name (platform/Application.h) is read at
    // every call.
    TRegistryEx() = default;

    AnsiString ApplicationKey() const;

    // ---- handle layer ----
    void PutData(void* key, const AnsiString& name, const void* buffer, unsigned long size,
                 TRegDataType type);
    void WriteString(void* key, const AnsiString& name, const AnsiString& value);
    void WriteInteger(void* key, const AnsiString& name, int value);
    void WriteFloat(void* key, const AnsiString& name, double value);
    void WriteDateTime(void* key, const AnsiString& name, TDateTime value);
    void WriteBool(void* key, const AnsiString& name, int value);
    void WriteBinary(void* key, const AnsiString& name, const unsigned char* data,
                     unsigned long size);
    // False when the value holds more than *size bytes; *size and *type are set in every case.
    bool GetData(void* key, const AnsiString& name, void* buffer, unsigned long* size,
                 TRegDataType* type);
    AnsiString ReadString(void* key, const AnsiString& name);
    int ReadInteger(void* key, const AnsiString& name);
    double ReadFloat(void* key, const AnsiString& name);
    TDateTime ReadDateTime(void* key, const AnsiString& name);
    int ReadBool(void* key, const AnsiString& name);
    // *data: a new[] buffer the caller deletes with delete[]; null and 0 for an empty value or
    // one of another type. A missing value raises EWin32ErrorEx 2.
    void ReadBinary(void* key, const AnsiString& name, unsigned char** data, unsigned long* size);
    bool _ValueExists(void* key, const AnsiString& name);
    bool _KeyExists(const AnsiString& path, void* root);
    void DeleteValue(void* key, const AnsiString& name);
    TRegKeyInfo GetKeyInfo(void* key);
    // Deletes the key with all its subkeys.
    void DeleteKey(const AnsiString& path, void* root);
    unsigned long Access(void* root, int write);
    void* _OpenKey(const AnsiString& path, bool create, void* root, int write);
    void* OpenKey(const AnsiString& subPath, bool create, void* root, int write);
    void CloseKey(void* key);
    // Opens the key to the programs' group (every account that runs the programs).
    void AccessToAll(void* key);

    // ---- key-path layer, under the application key ----
    bool ValueExists(const AnsiString& path, void* root);
    AnsiString Read(const AnsiString& path, const AnsiString& def, void* root);
    AnsiString Read(const AnsiString& path, const char* def, void* root);
    int Read(const AnsiString& path, int def, void* root);
    double Read(const AnsiString& path, double def, void* root);  // also TDateTime
    bool Read(const AnsiString& path, bool def, void* root);
    void Read(const AnsiString& path, unsigned char** data, unsigned long* size, void* root);
    void Write(const AnsiString& path, bool value, void* root);
    void Write(const AnsiString& path, const AnsiString& value, void* root);
    void Write(const AnsiString& path, const char* value, void* root);
    void Write(const AnsiString& path, int value, void* root);
    void Write(const AnsiString& path, unsigned int value, void* root);
    void Write(const AnsiString& path, unsigned long value, void* root);
    void Write(const AnsiString& path, double value, void* root);  // also TDateTime
    void Write(const AnsiString& path, const unsigned char* data, unsigned long size, void* root);
    // Removes the subkey tree the path names, else the value; a path naming nothing is no error.
    void Delete(const AnsiString& path, void* root);

    // ---- another application's key ("Software\Dovrane System GmbH\<app>") ----
    // An administrator's write opens the key to the programs' group.
    void Write(const AnsiString& app, const AnsiString& path, bool value, void* root);
    void Write(const AnsiString& app, const AnsiString& path, const AnsiString& value, void* root);
    void Write(const AnsiString& app, const AnsiString& path, const char* value, void* root);
    void Write(const AnsiString& app, const AnsiString& path, int value, void* root);
    void Write(const AnsiString& app, const AnsiString& path, const unsigned char* data,
               unsigned long size, void* root);
    // readOnly 0: a missing value gets the default first; else nothing is created or written
    // and a missing key or value raises EWin32ErrorEx 2.
    int Read(const AnsiString& app, const AnsiString& path, int def, void* root, int readOnly);
    bool ValueExists(const AnsiString& app, const AnsiString& path, void* root);
    void Delete(const AnsiString& app, const AnsiString& path, void* root);

    // ---- window layouts and autostart (WindowLayouts.cpp) ----
    // Layouts are REG_DWORD values under the application key in root (the programs pass
    // HKEY_CURRENT_USER): "Forms\<form>" holds "Top", "Left", "Height", "Width";
    // "Grids\<grid>\ColumnVisibility" (1 or 0) and "...\ColumnWidth" are named by the column's
    // ID, "...\ColumnSequence" holds the ID of the column at each position 0, 1, ...; with a form
    // given, "Forms\<form>\" stands in front of the grid keys. "ListViews\<list>" holds the
    // widths by column caption. Every operation opens its one key, creating it when missing.
    // Reading leaves a property whose value is missing as it is; a value of another type raises
    // "Falschen Datentyp gefunden "; registry failures raise EWin32ErrorEx.
    void Write(const TForm* form, void* root);
    void Read(TForm* form, void* root);
    // WriteColumnVisibility, WriteColumnWidth, WriteColumnSequence. form may be null.
    void Write(const TDBGrid* grid, TForm* form, void* root);
    // ReadColumnSequence, ReadColumnVisibility, ReadColumnWidth: the order first, so that the
    // others apply to the columns wherever they now stand. form may be null.
    void Read(TDBGrid* grid, TForm* form, void* root);
    void WriteColumnVisibility(const TDBGrid* grid, TForm* form, void* root);
    void WriteColumnWidth(const TDBGrid* grid, TForm* form, void* root);
    void WriteColumnSequence(const TDBGrid* grid, TForm* form, void* root);
    // Moves the column of each saved ID to its saved position, for the positions the grid has
    // now; IDs that the grid no longer has are skipped, and columns without a saved position
    // end up behind the others.
    void ReadColumnSequence(TDBGrid* grid, TForm* form, void* root);
    void ReadColumnVisibility(TDBGrid* grid, TForm* form, void* root);
    void ReadColumnWidth(TDBGrid* grid, TForm* form, void* root);
    void Write(const TListView* list, void* root);
    void Read(TListView* list, void* root);

    // The start of the running program at every start of a desktop session (once: at the next
    // one only), as the machine-wide session autostart entry "<name>#Autostart"
    // (platform/Autostart.h), name being the application's name when empty. Setting needs
    // administrator rights ("'Adminstrator-Rechte' werden benötigt", raised before anything is
    // touched); turning off a missing entry does nothing. A name that is ".", "..", or holds a
    // "/" or a control character raises EWin32ErrorEx 123.
    void AutoStart(int on, int once, const AnsiString& name);
    // Whether that entry exists and starts exactly this program file.
    bool AutoStart(int once, const AnsiString& name);

    // ---- Windows settings (WindowsSettings.h) ----
    bool IsUacEnabled();
    void WriteImagePath(const AnsiString& service, const AnsiString& imagePath);
    void AutoLogin(const AnsiString& user, const AnsiString& password);
    bool AutoLogin();
    AnsiString AutoLoginUserName();
    AnsiString AutoLoginPassword();
    void AutoLoginOff();
    int LockWindowsRequired();
    void LockWindowsRequired(int value);
    void RegisterFileExt(const AnsiString& ext, const AnsiString& type, int iconIndex);
    void FileExtMenuItem(const AnsiString& ext, const AnsiString& item, const AnsiString& command);
    bool FileExtRegistered(const AnsiString& ext);
    // Opens the machine store's folder with the desktop's file manager (ToolRunner().Start),
    // without waiting; "Registry editor konnte nicht gestartet werden" when it cannot.
    void ShowRegistryEditor();
    // A key of root (Export, Import: the application key) with all its subkeys into a new file
    // and back (RegSaveKey, RegRestoreKey). Both need administrator rights ("Keine Rechte für
    // Registry-Backup (SeBackupPrivilege)", "... -Restore (SeRestorePrivilege)"); Export
    // refuses an existing file, Import a missing one; the restore replaces the whole key at
    // once and creates it when it is missing.
    void Export(const AnsiString& file, void* root);
    void Import(const AnsiString& file, void* root);
    void ExportEx(const AnsiString& key, const AnsiString& file, void* root);
    void ImportEx(const AnsiString& key, const AnsiString& file, void* root);
    // Backups in ApplicationFolder()/Registry-Backup, named after the program file with the
    // extension of each member (.RLM, .RCU, .BDE). With overwrite an old backup is replaced
    // only by a complete new one.
    void ApplicationBackup(const BackupKeys& keys, int overwrite);
    void ApplicationRestore(const BackupKeys& keys);
    bool ApplicationRecover(const BackupKeys& keys);
    static AnsiString BackupFile(BackupKey member);
    bool ApplicationBackup();
    void ApplicationBackup(int value);
    bool ApplicationRestore();
    void ApplicationRestore(int value);
    // ApplicationRestore({bkLocalMachine}) would set the flag: name the set, BackupKeys{...}.
    void ApplicationRestore(BackupKey) = delete;

  private:
    // ExportEx; replace: the file is replaced by the complete new one.
    void SaveKey(const AnsiString& key, const AnsiString& file, void* root, bool replace);
    // The key of a key path under the own (another) application's key.
    AnsiString OwnKey(const AnsiString& path) const;
    AnsiString OtherApplicationKey(const AnsiString& app, const AnsiString& path) const;
    void DeleteBelow(const AnsiString& base, const AnsiString& path, void* root);
    bool ValueExistsBelow(const AnsiString& base, const AnsiString& path, void* root);
    template <class Value, class Store, class Load>
    Value ReadWithDefault(const AnsiString& key, const AnsiString& name, void* root, int write,
                          Store store, Load load);
    template <class Store>
    void WriteOther(const AnsiString& app, const AnsiString& path, void* root, Store store);
};

// The program's one instance, made at start and deleted at the end (null in between).
extern TRegistryEx* RegistryEx;
