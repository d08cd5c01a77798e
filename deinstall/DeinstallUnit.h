// The deinstall utility TaldoDownloadSetupUtility. Whatever removes or replaces the installation
// starts it as root with "/DEINSTALL": it reads the installed version from CurrentVersion.INI
// in the shared data folder "Norvale", stops and removes the service "TaldoDownloadService" (its
// record and, with systemd, its unit) and ends every running process of that version's service
// and management programs, found by their program files (foundation/Processes.h), never by a
// pattern.
//
// What it could not stop or end (the service still registered, a program still running) is
// reported on stderr and as an error row of the service's log (PROTOCOL-TaldoDownloadService.CSV
// in "Norvale", the log the management program's error-log viewer shows).
//
// Errors: TForm1 raises Exception "Only for internal use !" without the switch and EUserAbort at
// its regular end; DeinstallVersion raises what ending the management program raised. Nothing
// leaves TaldoDownloadSetupUtilityMain: its result is always 0.
// Thread: the main thread.
#pragma once

#include <vector>

#include "platform/Text.h"

// The form of the utility, never shown: its constructor does the utility's work and always
// raises (EUserAbort when the work is done).
class TForm1 {
  public:
    explicit TForm1(const std::vector<AnsiString>& parameters);

    AnsiString Caption = "Form1";
    // The upper-cased parameters up to "/DEINSTALL".
    std::vector<AnsiString> ListBox;
};

// Stops and removes the service, ends the service and management programs of version.
void DeinstallVersion(const AnsiString& version);

// The program's entry: arguments without the program's name. Returns 0.
int TaldoDownloadSetupUtilityMain(const std::vector<AnsiString>& arguments);
