// The program files of an installed version ("V353"): the download service and the management
// program. The upgrade and the deinstall utility find and end the programs of an older version
// by these names (program files carry no extension here).
// Errors: none. Thread: any thread.
#pragma once

#include "platform/Text.h"

// "TaldoDownloadServ" + version: the service program of that version.
AnsiString ServiceExeName(const AnsiString& version);
// "TaldoDownload" + version: the management program of that version.
AnsiString ProgramExeName(const AnsiString& version);
