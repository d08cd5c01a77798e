#include "foundation/CodePages.h"

#include "platform/CodePages.h"
#include "platform/Exceptions.h"

namespace Tools {

AnsiString UniCodeToOem(const WideString& text, int codePage) {
    try {
        std::string bytes;
        if (!platform::WideToCodePage(codePage, text, bytes)) RaiseLastWin32Error();
        return bytes;
    } catch (const Exception& e) {
        throw EConvertError("UniCodeToOem - " + e.Message);
    }
}

WideString OemToUniCode(const AnsiString& text, int codePage) {
    try {
        // The text up to its first NUL, with the terminator, as the Windows call counts it.
        std::string bytes = text.substr(0, text.find('\0'));
        bytes.push_back('\0');
        WideString wide;
        if (!platform::CodePageToWide(codePage, bytes, wide)) RaiseLastWin32Error();
        if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
        return wide;
    } catch (const Exception& e) {
        throw EConvertError("OemToUniCode - " + e.Message);
    }
}

}  // namespace Tools
