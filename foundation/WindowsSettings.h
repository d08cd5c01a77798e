// Registry places that belong to the system rather than to the programs (the members of
// TRegistryEx that use them are declared in TRegistryEx.h).
//
// Here the user account control flag ("EnableLUA") and the service records (the image path of
// a service) are values of the registry store. Automatic logon and file types have no
// counterpart: they raise EWin32ErrorEx 50 (not supported). The registry editor is the
// desktop's file manager on the machine store's folder; exported keys and backups are files of
// the store (RegSaveKey, RegRestoreKey). The lock flag and the backup flags are plain values
// under the application key.
#pragma once

#include "foundation/TRegistryEx.h"
#include "platform/Text.h"

// HKEY_LOCAL_MACHINE key of the user account control policy ("EnableLUA", REG_DWORD).
inline constexpr const char* kUacPolicyKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// HKEY_LOCAL_MACHINE key of a service's record ("ImagePath", REG_SZ).
AnsiString ServiceRegistryKey(const AnsiString& service);

// Raises "'Adminstrator-Rechte' werden benötigt" when the caller is no administrator.
void RequireAdministratorRights();
