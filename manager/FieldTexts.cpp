/*
 * Blanks the shown text of a date field holding 0 and otherwise passes the field's own text
 * through; the current-record reader and the by-position reader share one empty-date test.
 */
#include "manager/FieldTexts.h"

#include <variant>

namespace manager {

bool IsEmptyDate(const platform::Field& field, const platform::Variant& value) {
    if (field.DataType() != platform::FieldType::DateTime) return false;
    // get_if gives null when the value holds anything but a double, so only a stored 0.0 counts as
    // the empty date.
    const double* day = std::get_if<double>(&value.Get());
    return day && *day == 0.0;
}

AnsiString ShownText(const platform::Field& field, bool display) {
    if (IsEmptyDate(field, field.Value())) return AnsiString();
    return display ? field.DisplayText() : field.Text();
}

AnsiString ShownRowText(platform::MemTable& table, int row, int fieldIndex) {
    if (IsEmptyDate(table.Fields(fieldIndex), table.RowValue(row, fieldIndex))) return AnsiString();
    return table.RowDisplayText(row, fieldIndex);
}

}  // namespace manager
