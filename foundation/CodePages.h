// Conversion between wide text and the text of a Windows code page chosen by its number, for
// callers that want a failure as EConvertError (platform/CodePages.h tells which code pages and
// how characters that a code page lacks come out).
//
// The link has its own pair of the same names and signatures that behaves otherwise
// (link/ASYN.h); this pair lives in the namespace of the utility unit, Tools, so that both link
// into one program.
//
// Errors: only EConvertError leaves these functions, its message "UniCodeToOem - " or
// "OemToUniCode - " and the message of the failure (an unknown code page or an empty wide text:
// the Windows error 87, invalid parameter). Any thread may call them.
#pragma once

#include "platform/Text.h"

namespace Tools {

// The text in that code page, every character converted (NUL characters included).
AnsiString UniCodeToOem(const WideString& text, int codePage);
// The text read in that code page, up to its first NUL; an empty text gives an empty text.
WideString OemToUniCode(const AnsiString& text, int codePage);

}  // namespace Tools
