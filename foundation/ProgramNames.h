// The program files of an installed version ("V353"): the download service and the management
// program (program files carry no extension here), and where an installation keeps them; the
// upgrade and the deinstall utility end the programs of an older version by these files. And
// the settings file of the service, and the management program's settings file registered in
// its place.
// Errors: ServiceIniFileName raises what reading the machine store raised, the settings
// functions what reading the store and reading or writing the files raised; the others raise
// nothing. Thread: any thread.
#pragma once

#include "platform/Text.h"

class TIniFileEx;

// "TaldoDownloadServ" + version: the service program of that version.
AnsiString ServiceExeName(const AnsiString& version);
// "TaldoDownload" + version: the management program of that version.
AnsiString ProgramExeName(const AnsiString& version);

// The settings file the service reads: "Service\IniFilePath" of the application
// "TaldoDownloadService" in HKEY_LOCAL_MACHINE, as the management program registered it, else
// TaldoDownload.INI in the shared data folder "Norvale".
AnsiString ServiceIniFileName();
// Before settings is registered as the service's settings file: every value of the file the
// service reads now (ServiceIniFileName) that settings does not hold yet is added to it, so the
// service keeps what it was told and what it wrote (transfer folder, polling cycle, its log's
// position) when it moves to settings. Nothing when that file is settings' own or missing.
void AdoptServiceSettings(TIniFileEx& settings);
// AdoptServiceSettings, then "Service\IniFilePath" := the full name of settings' file.
void RegisterSettingsForService(TIniFileEx& settings);

// Where an installation whose programs lie in programFolder keeps the service program of
// version: "<parent of programFolder>/Service/<ServiceExeName>" when that file exists, else
// "<programFolder>/<ServiceExeName>".
AnsiString ServiceProgramBeside(const AnsiString& programFolder, const AnsiString& version);
// The service program of version that this installation runs: the program file of the registered
// service "TaldoDownloadService" (its record or unit) when that file is named
// ServiceExeName(version), else ServiceProgramBeside(programFolder, version). Read it before the
// service is removed.
AnsiString InstalledServiceProgram(const AnsiString& programFolder, const AnsiString& version);
