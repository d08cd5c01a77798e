// Numbered strings. The German native table is compiled in (resources/strings/de); a language
// module can replace the current table at run time, safely while other threads read texts.
#pragma once

#include <memory>
#include <unordered_map>

#include "platform/Text.h"

namespace platform {

using StringMap = std::unordered_map<int, AnsiString>;

// Parses "number=text" lines (escapes \n \r \t \\; '#' comment lines). Raises Exception with the
// line number for a malformed line or a number given twice.
StringMap ParseStringTable(const std::string& text);
// The escapes of ParseStringTable, for writing a table.
AnsiString EscapeStringTableText(const AnsiString& text);

const StringMap& NativeStrings();
// The table in use; NativeStrings() unless a language module was made current.
std::shared_ptr<const StringMap> CurrentStrings();
// nullptr makes the native table current again.
void SetCurrentStrings(std::shared_ptr<const StringMap> strings);

}  // namespace platform

// The text of a number in the current language; a number the current table lacks falls back to
// the native table, and a number neither has gives the empty text.
AnsiString LoadStr(int id);
