#include "foundation/WindowsSettings.h"

#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "foundation/FileCopy.h"
#include "foundation/Files.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/SharedFile.h"
#include "platform/WinError.h"

namespace {

// The configuration of the class library's database engine, the third member of a backup.
constexpr const char* kBdeKey = "Software\\Borland\\Database Engine";

// The members of TRegistryEx::BackupKey: the name in the texts, and what is saved.
struct BackupMember {
    const char* name;
    void* root;
    bool ownKey;  // the application key, else kBdeKey
};
const BackupMember kBackupMembers[] = {
    {"Local Machine", HKEY_LOCAL_MACHINE, true},
    {"Current User", HKEY_CURRENT_USER, true},
    {"BDE Configuration", HKEY_LOCAL_MACHINE, false},
};

[[noreturn]] void NotSupported() {
    throw EWin32ErrorEx(ERROR_NOT_SUPPORTED);
}

void Check(long result) {
    if (result) throw EWin32ErrorEx(static_cast<unsigned long>(result));
}

}  // namespace

AnsiString ServiceRegistryKey(const AnsiString& service) {
    return "SYSTEM\\CurrentControlSet\\Services\\" + service;
}

void RequireAdministratorRights() {
    if (!RunningAsAdministrator()) throw Exception("'Adminstrator-Rechte' werden benötigt");
}

bool TRegistryEx::IsUacEnabled() {
    if (!_KeyExists(kUacPolicyKey, HKEY_LOCAL_MACHINE)) return false;
    platform::ScopedKey key;
    if (long e = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kUacPolicyKey, KEY_READ, key.out()))
        throw EWin32ErrorEx(static_cast<unsigned long>(e));
    return _ValueExists(key.get(), "EnableLUA") && ReadInteger(key.get(), "EnableLUA") == 1;
}

void TRegistryEx::WriteImagePath(const AnsiString& service, const AnsiString& imagePath) {
    // An empty name or one with a backslash would name another key than a service's record.
    if (service.empty() || service.find('\\') != AnsiString::npos ||
        !_KeyExists(ServiceRegistryKey(service), HKEY_LOCAL_MACHINE))
        throw Exception("WriteImagePath failed");
    platform::ScopedKey key;
    if (long e = RegOpenKeyEx(HKEY_LOCAL_MACHINE, ServiceRegistryKey(service), KEY_ALL_ACCESS,
                              key.out()))
        throw EWin32ErrorEx(static_cast<unsigned long>(e));
    WriteString(key.get(), "ImagePath", imagePath);
}

void TRegistryEx::AutoLogin(const AnsiString&, const AnsiString&) {
    NotSupported();
}
bool TRegistryEx::AutoLogin() {
    NotSupported();
}
AnsiString TRegistryEx::AutoLoginUserName() {
    NotSupported();
}
AnsiString TRegistryEx::AutoLoginPassword() {
    NotSupported();
}
void TRegistryEx::AutoLoginOff() {
    NotSupported();
}

int TRegistryEx::LockWindowsRequired() {
    return Read("LockWindowsRequired", 0, HKEY_LOCAL_MACHINE);
}

void TRegistryEx::LockWindowsRequired(int value) {
    RequireAdministratorRights();
    Write("LockWindowsRequired", value, HKEY_LOCAL_MACHINE);
}

void TRegistryEx::RegisterFileExt(const AnsiString&, const AnsiString&, int) {
    NotSupported();
}
void TRegistryEx::FileExtMenuItem(const AnsiString&, const AnsiString&, const AnsiString&) {
    NotSupported();
}
bool TRegistryEx::FileExtRegistered(const AnsiString&) {
    NotSupported();
}
void TRegistryEx::ShowRegistryEditor() {
    try {
        const AnsiString folder = platform::MachineRegistryFolder();
        if (!platform::FolderExists(folder)) throw EWin32ErrorEx(ERROR_PATH_NOT_FOUND);
        ToolRunner().Start({"xdg-open", folder});
    } catch (const Exception&) {
        throw Exception("Registry editor konnte nicht gestartet werden");
    }
}

void TRegistryEx::Export(const AnsiString& file, void* root) {
    ExportEx(ApplicationKey(), file, root);
}

void TRegistryEx::Import(const AnsiString& file, void* root) {
    ImportEx(ApplicationKey(), file, root);
}

void TRegistryEx::ExportEx(const AnsiString& key, const AnsiString& file, void* root) {
    SaveKey(key, file, root, false);
}

void TRegistryEx::ImportEx(const AnsiString& keyPath, const AnsiString& file, void* root) {
    if (!EnablePrivilege("SeRestorePrivilege"))
        throw Exception("Keine Rechte für Registry-Restore (SeRestorePrivilege)");
    if (!FileExistsEx(file))
        throw Exception(Format("Registry-Backup Datei '%s' nicht gefunden", file));
    platform::ScopedKey key;
    Check(RegCreateKeyEx(root, keyPath, KEY_ALL_ACCESS, key.out()));
    Check(RegRestoreKey(key.get(), file, 0));
}

void TRegistryEx::SaveKey(const AnsiString& keyPath, const AnsiString& file, void* root,
                          bool replace) {
    if (!EnablePrivilege("SeBackupPrivilege"))
        throw Exception("Keine Rechte für Registry-Backup (SeBackupPrivilege)");
    if (!replace && FileExistsEx(file))
        throw Exception(Format("Registry-Backup Datei '%s' existiert bereits", file));
    platform::ScopedKey key;
    Check(RegOpenKeyEx(root, keyPath, KEY_READ, key.out()));
    if (!replace) {
        Check(RegSaveKey(key.get(), file));
        return;
    }
    // Saved beside the old file and renamed over it: a failed save keeps the old backup.
    const AnsiString temp = file + ".neu";
    if (FileExistsEx(temp)) DeleteFileEx(temp);
    Check(RegSaveKey(key.get(), temp));
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        SetLastError(WinErrorFromErrno(err));
        RaiseLastWin32Error();
    }
}

AnsiString TRegistryEx::BackupFile(BackupKey member) {
    static const char* const kExtensions[] = {".RLM", ".RCU", ".BDE"};
    AnsiString program = platform::ProgramPath();
    program = program.substr(program.rfind('/') + 1);  // npos + 1 == 0
    const size_t dot = program.rfind('.');
    if (dot != AnsiString::npos && dot > 0) program.erase(dot);
    return ApplicationFolder() + "/Registry-Backup/" + program + kExtensions[member];
}

void TRegistryEx::ApplicationBackup(const BackupKeys& keys, int overwrite) {
    RequireAdministratorRights();
    if (!platform::CreateFolders(ApplicationFolder() + "/Registry-Backup")) RaiseLastWin32Error();
    for (BackupKey member : keys) {
        const AnsiString file = BackupFile(member);
        if (!overwrite && FileExistsEx(file))
            throw Exception(
                Format("Registry-Backup für '%s' bereits vorhanden", kBackupMembers[member].name));
        SaveKey(kBackupMembers[member].ownKey ? ApplicationKey() : AnsiString(kBdeKey), file,
                kBackupMembers[member].root, overwrite != 0);
    }
    Write("Registry\\Backup", 1, HKEY_LOCAL_MACHINE);
    Write("Registry\\RestoreAtStartup", 0, HKEY_LOCAL_MACHINE);
}

void TRegistryEx::ApplicationRestore(const BackupKeys& keys) {
    RequireAdministratorRights();
    try {
        for (BackupKey member : keys) {
            const AnsiString file = BackupFile(member);
            if (!FileExistsEx(file))
                throw Exception(
                    Format("Registry-Backup für '%s' nicht gefunden", kBackupMembers[member].name));
            ImportEx(kBackupMembers[member].ownKey ? ApplicationKey() : AnsiString(kBdeKey), file,
                     kBackupMembers[member].root);
        }
        Write("Registry\\RestoreAtStartup", 0, HKEY_LOCAL_MACHINE);
        Write("Registry\\Backup", 1, HKEY_LOCAL_MACHINE);
    } catch (...) {
        try {
            Write("Registry\\RestoreAtStartup", 0, HKEY_LOCAL_MACHINE);
        } catch (const Exception&) {
        }
        throw;
    }
}

bool TRegistryEx::ApplicationRecover(const BackupKeys& keys) {
    for (BackupKey member : keys)
        if (!FileExistsEx(BackupFile(member))) return false;
    return !(ValueExists("Registry\\RestoreAtStartup", HKEY_LOCAL_MACHINE) &&
             _KeyExists(kBdeKey, HKEY_LOCAL_MACHINE));
}

bool TRegistryEx::ApplicationBackup() {
    if (!RunningAsAdministrator()) return true;
    return Read("Registry\\Backup", 0, HKEY_LOCAL_MACHINE) != 0;
}

void TRegistryEx::ApplicationBackup(int value) {
    RequireAdministratorRights();
    Write("Registry\\Backup", value, HKEY_LOCAL_MACHINE);
}

bool TRegistryEx::ApplicationRestore() {
    if (!ValueExists("Registry\\RestoreAtStartup", HKEY_LOCAL_MACHINE)) return false;
    platform::ScopedKey key(OpenKey("Registry", false, HKEY_LOCAL_MACHINE, 0));
    return ReadInteger(key.get(), "RestoreAtStartup") != 0;
}

void TRegistryEx::ApplicationRestore(int value) {
    RequireAdministratorRights();
    Write("Registry\\RestoreAtStartup", value, HKEY_LOCAL_MACHINE);
}
