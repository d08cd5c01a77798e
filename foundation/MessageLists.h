// Progress messages in an on-screen log (a rich-text control or a list box, platform/Controls.h):
// each message stamped with the time or marked as an error, wrapped to columnMax characters
// behind a prefix of 19 or 4 characters, the log keeping at most rowsMax + 1 lines by dropping
// the oldest.
//
// Prefixes: the first line of a message carries the time stamp "dd.mm.yy hh:nn:ss  " (the
// date and time separators of the system's locale) when timestamp is set, else "*** " for an
// error, else four blanks; its further lines carry 19 blanks, "              ***  " for an
// error, with a time stamp, and "*** " or four blanks without one.
//
// Wrapping: the text and a blank are split at line feeds into paragraphs; empty ones give
// nothing, every one but the first is trimmed, and one that is empty after trimming ends the
// message. A paragraph longer than columnMax characters (of its UTF-8 text; a character is never
// split) is cut at the last blank among its first columnMax characters, or hard after them when
// they hold none; every chunk is trimmed and makes one line.
//
// Main thread only (the controls belong to the user interface).
#pragma once

#include "platform/Text.h"

class TRichEdit;
class TListBox;

// Append a message; columnMax below 10 raises "Wert für 'ColumnMax' zu klein", then rowsMax
// below 10 "Wert für 'RowsMax' zu klein", both before anything changes. Before each line the
// oldest lines go while the log holds more than rowsMax. The rich-text control shows an error
// message's lines red and then the newest line; the list box selects its last line.
void ListMessage(TRichEdit* list, const AnsiString& text, int error, int timestamp,
                 unsigned long columnMax, unsigned long rowsMax);
void ListMessage(TListBox* list, const AnsiString& text, int error, int timestamp,
                 unsigned long columnMax, unsigned long rowsMax);
// Append a separator line: the prefix (19 blanks with timestamp, else four) and columnMax
// copies of c; no limits are checked.
void ListMessageBreak(TRichEdit* list, char c, int timestamp, unsigned long columnMax,
                      unsigned long rowsMax);
void ListMessageBreak(TListBox* list, char c, int timestamp, unsigned long columnMax,
                      unsigned long rowsMax);
