// Text types and the text functions of the class library that the system's code uses.
#pragma once

#include <cstdint>
#include <string>

using AnsiString = std::string;     // UTF-8 inside the programs
using WideString = std::u16string;  // UTF-16

AnsiString IntToStr(long long value);
AnsiString IntToHex(unsigned long long value, int digits);
// Raises EConvertError when the text is not a whole number.
int StrToInt(const AnsiString& text);
long long StrToInt64(const AnsiString& text);
int StrToIntDef(const AnsiString& text, int fallback);
bool TryStrToInt(const AnsiString& text, int& value);

AnsiString Trim(const AnsiString& s);
AnsiString TrimLeft(const AnsiString& s);
AnsiString TrimRight(const AnsiString& s);
// ASCII letters and the Latin-1 letters of UTF-8 text (ä -> Ä ...).
AnsiString UpperCase(const AnsiString& s);
AnsiString LowerCase(const AnsiString& s);
bool SameText(const AnsiString& a, const AnsiString& b);
int CompareText(const AnsiString& a, const AnsiString& b);
// 1-based position of sub in s, 0 when absent.
int Pos(const AnsiString& sub, const AnsiString& s);
AnsiString StringReplaceAll(const AnsiString& s, const AnsiString& from, const AnsiString& to);

// UTF-8 <-> UTF-16. Invalid UTF-8 bytes become U+FFFD.
WideString Utf8ToWide(const AnsiString& s);
AnsiString WideToUtf8(const WideString& s);

// UTF-8 <-> Windows-1252, the code page of everything a terminal reads.
// Characters that Windows-1252 lacks become '?'.
std::string Utf8ToCp1252(const AnsiString& s);
AnsiString Cp1252ToUtf8(const std::string& s);

// The number of bytes of s that form at most maxBytes whole UTF-8 characters.
size_t Utf8CutLength(const AnsiString& s, size_t maxBytes);
