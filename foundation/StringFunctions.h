// Free functions that take paths, key paths and messages apart. Positions are 1-based; copies
// clamp to the text. The backslash is the only folder separator they know (ini and registry key
// paths), the dot the extension separator. None of them raises.
#pragma once

#include "platform/Text.h"

// The text before the last backslash; empty when there is none.
AnsiString FilePathOf(const AnsiString& s);
// The text after the last backslash; the whole text when there is none or it is the last
// character.
AnsiString FileNameOf(const AnsiString& s);
// Appends t to s in place and returns s.
AnsiString& AppendText(AnsiString& s, const char* t);
AnsiString LeftOf(const AnsiString& s, int n);
AnsiString RightOf(const AnsiString& s, int n);
// The characters from position pos (1-based) to the end.
AnsiString MidFrom(const AnsiString& s, int pos);
// The text before the first c; the whole text when c does not occur.
AnsiString BeforeFirst(const AnsiString& s, char c);
// The text after the first c; empty when c does not occur.
AnsiString AfterFirst(const AnsiString& s, char c);
// The text before the last c; the whole text when c does not occur.
AnsiString BeforeLast(const AnsiString& s, char c);
// The text after the last c; empty when c does not occur.
AnsiString AfterLast(const AnsiString& s, char c);
// strtok over s: consecutive delimiters count as one, leading ones are skipped; a NUL replaces
// the delimiter after the token in s. The split continues with NextToken (s is not looked at
// again: the split works on its own copy, kept per thread), empty when exhausted.
AnsiString FirstToken(AnsiString& s, const AnsiString& delimiters);
AnsiString NextToken(AnsiString& s, const AnsiString& delimiters);
// Equal character for character, with case.
bool EqualsText(const AnsiString& s, const char* text);
// s in double quotes; inner quotes are not doubled.
AnsiString QuotedText(const AnsiString& s);
// The extension of the file-name part without its dot; empty when there is none.
AnsiString FileExtOf(const AnsiString& path);
// The path without the extension of its file-name part.
AnsiString WithoutFileExt(const AnsiString& path);
// The text up to its first NUL.
AnsiString CutAtNul(const AnsiString& s);
AnsiString ReplaceChar(const AnsiString& s, char from, char to);
