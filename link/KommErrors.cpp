#include "foundation/MessageBoxes.h"
#include "link/ASYN.h"
#include "platform/Format.h"
#include "platform/StringTable.h"

namespace {

AnsiString BuildExtendedText(int status, int windowsError) {
    if (status == KommOk) return "";
    AnsiString text = Format("%s", KommStatusText(status));
    if (status != 15 && status != KommUserAbort && windowsError != 0)
        text += Format(LoadStr(30130), windowsError, SystemMessage(windowsError));
    return text;
}

}  // namespace

AnsiString KommStatusText(int status) {
    return LoadStr(30000 + status);
}

EKommunikation::EKommunikation(AnsiString message, int windowsError, int status)
    : ExceptionEx(std::move(message), BuildExtendedText(status, windowsError)),
      Status(status),
      WindowsError(windowsError) {}

EKommunikation::EKommunikation(AnsiString message, const TKommConnection& conn)
    : EKommunikation(std::move(message), static_cast<int>(conn.Port.LastError), conn.Status) {}

EKommunikation::EKommunikation(AnsiString message, AnsiString detail, const TKommConnection& conn)
    : EKommunikation(std::move(message), conn) {
    if (Status != KommOk) ExtendedText += "\n" + detail;
}

EKommunikation::EKommunikation(AnsiString message, AnsiString detail)
    : ExceptionEx(std::move(message), detail.empty() ? AnsiString() : Format("\n%s", detail)),
      Status(KommUnknownError),
      WindowsError(0) {}
