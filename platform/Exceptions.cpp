#include "Exceptions.h"

#include "Format.h"
#include "WinError.h"

void RaiseLastWin32Error() {
    unsigned long code = GetLastError();
    AnsiString text;
    if (code != 0 && SystemErrorText(code, text)) {
        text = StringReplaceAll(StringReplaceAll(text, "\r", " "), "\n", "");
        throw EWin32Error(code, Format("Systemfehler.  Code: %d.\n%s", static_cast<long long>(code), text));
    }
    throw EWin32Error(code, Format("Ein Aufruf einer Betriebssystemfunktion ist fehlgeschlagen (Code %d)",
                                   static_cast<long long>(code)));
}

void Abort() { throw EAbort(); }
