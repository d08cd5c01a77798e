#include "foundation/WindowsSettings.h"

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "platform/WinError.h"

namespace {

[[noreturn]] void NotSupported() {
    throw EWin32ErrorEx(ERROR_NOT_SUPPORTED);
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
    NotSupported();
}
void TRegistryEx::Export(const AnsiString&, void*) {
    NotSupported();
}
void TRegistryEx::Import(const AnsiString&, void*) {
    NotSupported();
}
void TRegistryEx::ExportEx(const AnsiString&, const AnsiString&, void*) {
    NotSupported();
}
void TRegistryEx::ImportEx(const AnsiString&, const AnsiString&, void*) {
    NotSupported();
}
void TRegistryEx::ApplicationBackup(const BackupKeys&, int) {
    NotSupported();
}
void TRegistryEx::ApplicationRestore(const BackupKeys&) {
    NotSupported();
}
bool TRegistryEx::ApplicationRecover(const BackupKeys&) {
    NotSupported();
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
