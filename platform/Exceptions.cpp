#include "platform/Exceptions.h"

#include "platform/Format.h"
#include "platform/WinError.h"

void RaiseLastWin32Error() {
    unsigned long code = GetLastError();
    AnsiString text;
    if (!SystemErrorText(code, text))
        text = Format("Fehler %d : Keine Fehlermeldung vorhanden", code);
    text = StringReplaceAll(StringReplaceAll(text, "\r", " "), "\n", "");
    throw EWin32Error(code, Format("Win32-Fehler. Code: %d.\n%s", code, text));
}

void Abort() {
    throw EAbort();
}
