// What a window shows of a field: its text, except that a date field holding 0 (the day the
// dates count from, which the tables store for "never" and "no date") shows empty, like Null.
// Only what is shown changes: the value and the table file keep what they hold.
//
// Main thread: the one that uses the table.
#pragma once

#include "platform/MemTable.h"
#include "platform/Text.h"

namespace manager {

// Whether the value is the empty date: 0 in a date field.
bool IsEmptyDate(const platform::Field& field, const platform::Variant& value);

// The field's text of the current record: its display text (display true, a grid's cell) or the
// text to edit (an edit); empty for the empty date.
AnsiString ShownText(const platform::Field& field, bool display);

// The display text of a record by position (the table's cursor does not move); empty for the
// empty date. Raises as MemTable::RowDisplayText.
AnsiString ShownRowText(platform::MemTable& table, int row, int fieldIndex);

}  // namespace manager
