// System-wide locations. Everything hangs below $TALDO_ROOT (default "/"), so a test or a user
// without root rights runs everything in a folder of its own.
#pragma once

#include "platform/Text.h"

namespace platform {

AnsiString RootPath();               // $TALDO_ROOT without a trailing "/", "" for "/"
AnsiString CommonAppDataFolder();    // $TALDO_ROOT/var/lib
AnsiString UserAppDataFolder();      // $XDG_CONFIG_HOME, else ~/.config
AnsiString MachineRegistryFolder();  // $TALDO_ROOT/etc/taldo-registry
AnsiString UserRegistryFolder();     // $XDG_CONFIG_HOME/taldo-registry
AnsiString RunFolder();              // $TALDO_ROOT/run/taldo
AnsiString DevFolder();              // $TALDO_ROOT/dev
AnsiString SysFolder();              // $TALDO_ROOT/sys
AnsiString AutostartFolder();        // $TALDO_ROOT/etc/xdg/autostart (session autostart)
AnsiString TempFolder();             // $TMPDIR, else /tmp
AnsiString ProgramFolder();          // the folder of the running program
AnsiString ProgramPath();            // the running program's file

// Joins with "/" (no doubled separator).
AnsiString JoinPath(const AnsiString& folder, const AnsiString& name);

}  // namespace platform
