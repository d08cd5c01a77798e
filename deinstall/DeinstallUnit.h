// The deinstall utility TaldoDownloadSetupUtility. Whatever removes or replaces the installation
// starts it as root with "/DEINSTALL": it reads the installed version from CurrentVersion.INI
// in the shared data folder "Norvale" (below TALDO_ROOT), stops and removes the service
// "TaldoDownloadService" (its record and, with systemd, its unit) and ends every running process
// of that version's programs of this installation: the service program that the service's
// record names (else the one beside the utility's folder, foundation/ProgramNames.h) and the
// management program in the utility's own folder, each found by that very file
// (foundation/Processes.h). A program of the same name elsewhere (another installation, another
// TALDO_ROOT) is neither ended nor reported.
//
// What it could not stop or end (the service still registered or still running in this root, a
// program still running) is reported on stderr and as an error row of the service's log
// (PROTOCOL-TaldoDownloadService.CSV in "Norvale", the log the management program's error-log
// viewer shows). With no version recorded it removes nothing and reports that, and a service of
// this root that is registered or running, the same way.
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

// Stops and removes the service, ends this installation's service and management programs of
// version.
void DeinstallVersion(const AnsiString& version);

// The program's entry: arguments without the program's name. Returns 0.
int TaldoDownloadSetupUtilityMain(const std::vector<AnsiString>& arguments);
