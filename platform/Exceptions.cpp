#include "platform/Exceptions.h"

#include "platform/Format.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

void RaiseLastWin32Error() {
    unsigned long code = GetLastError();
    AnsiString text;
    if (!SystemErrorText(code, text)) text = Format(LoadStr(74406), code);
    text = StringReplaceAll(StringReplaceAll(text, "\r", " "), "\n", "");
    throw EWin32Error(code, Format(LoadStr(74405), code, text));
}

void Abort() {
    throw EAbort();
}
