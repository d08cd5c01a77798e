// The program files of an installed version ("V353"): the download service and the management
// program. The upgrade and the deinstall utility find and end the programs of an older version
// by these names (program files carry no extension here). And the settings file of the service.
// Errors: ServiceIniFileName raises what reading the machine store raised. Thread: any thread.
#pragma once

#include "platform/Text.h"

// "TaldoDownloadServ" + version: the service program of that version.
AnsiString ServiceExeName(const AnsiString& version);
// "TaldoDownload" + version: the management program of that version.
AnsiString ProgramExeName(const AnsiString& version);

// The settings file the service reads: "Service\IniFilePath" of the application
// "TaldoDownloadService" in HKEY_LOCAL_MACHINE, as the management program registered it, else
// TaldoDownload.INI in the shared data folder "Norvale".
AnsiString ServiceIniFileName();
