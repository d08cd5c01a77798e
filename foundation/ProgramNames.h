// The program files of an installed version ("V353"): the download service and the management
// program (program files carry no extension here), and where an installation keeps them; the
// upgrade and the deinstall utility end the programs of an older version by these files. And
// the settings file of the service.
// Errors: ServiceIniFileName raises what reading the machine store raised; the others raise
// nothing. Thread: any thread.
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

// Where an installation whose programs lie in programFolder keeps the service program of
// version: "<parent of programFolder>/Service/<ServiceExeName>" when that file exists, else
// "<programFolder>/<ServiceExeName>".
AnsiString ServiceProgramBeside(const AnsiString& programFolder, const AnsiString& version);
// The service program of version that this installation runs: the program file of the registered
// service "TaldoDownloadService" (its record or unit) when that file is named
// ServiceExeName(version), else ServiceProgramBeside(programFolder, version). Read it before the
// service is removed.
AnsiString InstalledServiceProgram(const AnsiString& programFolder, const AnsiString& version);
