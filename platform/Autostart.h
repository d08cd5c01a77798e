// The machine-wide autostart of programs at the start of a desktop session: desktop entries in
// the session autostart folder $TALDO_ROOT/etc/xdg/autostart (AutostartFolder()), the stand-in
// for the Run and RunOnce keys of HKEY_LOCAL_MACHINE.
//
// An entry "<name>.desktop" starts a program at every session start. A one-time entry
// "<name>.once.desktop" removes itself before its program starts and starts it only when that
// removal succeeded, so it runs once, in the first session that may remove it (root's).
//
// The folder and the entries belong to their writer (root) and are never writable by the group
// or others: missing folders are made 0755 and entries 0644, whatever the umask; an entry is
// written atomically (a temporary file beside it, renamed into place). A name is refused with
// EWin32Error 123 (invalid name) before anything is touched when it is empty, "." or "..", or
// holds a "/" or a control character. Other failures raise EWin32Error with the Windows error
// number. Any thread may call these functions.
#pragma once

#include "platform/Text.h"

namespace platform {

bool ValidAutostartName(const AnsiString& name);

// The file of the entry of a name.
AnsiString AutostartEntryPath(const AnsiString& name, bool once);

// The Exec value of the entry that starts program: its path in double quotes with the quoting
// and escapes of a desktop entry; a one-time entry runs it through the shell after removing
// itself.
AnsiString AutostartExec(const AnsiString& name, const AnsiString& program, bool once);

// Writes the entry of a name that starts program (replacing an entry of that name).
void WriteAutostartEntry(const AnsiString& name, const AnsiString& program, bool once);
// Removes the entry; a missing entry or folder is no error.
void RemoveAutostartEntry(const AnsiString& name, bool once);
// The Exec value of the entry of a name; false when the folder or the entry is missing or
// cannot be read, or the entry has no Exec value.
bool ReadAutostartExec(const AnsiString& name, bool once, AnsiString& exec);

}  // namespace platform
