// What the units of the in-memory table share: the stored form of values, their conversions and
// their order, and the table's own failure.
// Errors: Fail raises EMemTableError; Convert raises EConvertError for a value the field cannot
// take. Threads: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/MemTable.h"
#include "platform/Text.h"

namespace platform::internal {

using Value = Variant::Storage;

inline const Value kNull{};
// "%d ist kein gültiger Wert für das Feld '%s'. Der erlaubte Bereich ist %d bis %d"
constexpr int kRangeText = 74402;

[[noreturn]] void Fail(const AnsiString& message);

// Numbers in C notation: a whole text of digits (an optional "+" in front).
bool ParseLong(std::string_view s, long long& v);
bool ParseDouble(std::string_view s, double& v);
// The digits that read back the same double.
AnsiString DoubleText(double v);

// "True;False" texts of a boolean by its DisplayValues ("Ja;Nein").
AnsiString BoolText(bool v, const AnsiString& displayValues);
// The first `chars` characters of UTF-8 text (chars <= 0: all).
AnsiString CutChars(const AnsiString& s, int chars);
// Numbers by a display format: "0" plain, "#,0" with thousands dots, decimals by the zeros and
// hashes after the point (German separators).
AnsiString FormatNumber(const AnsiString& format, double v);

// Order of stored values: Null first, then by kind, then by value.
int CompareValues(const Value& a, const Value& b);
// The plain text of a stored value ("" for Null).
AnsiString ValueText(const Value& v);
// The stored form of a value for a field of the given type.
Value Convert(FieldType type, int size, const AnsiString& displayValues, const Variant& in,
              const AnsiString& fieldName);

}  // namespace platform::internal
