/*
 * Reads and writes one value of a MemTable row, choosing by the field's kind. Data fields read a
 * column of the table, calculated fields ask the table, and lookup fields look up their key
 * field's value in another data set. The typed getters all pass Value() through Convert. Text
 * comes from FormattedText unless an OnGetText handler supplies it. Writes go through SetValue,
 * which converts the value to the field's type before the table stores it.
 */
#include <variant>

#include "platform/Format.h"
#include "platform/MemTable.h"
#include "platform/StringTable.h"
#include "platform/internal/MemTableValues.h"

namespace platform {

using namespace platform::internal;

Field::Field(MemTable& table, AnsiString name, FieldType type, int size, FieldKind kind, int index,
             int column)
    : table_(table),
      name_(std::move(name)),
      type_(type),
      size_(size),
      kind_(kind),
      index_(index),
      column_(column) {}

AnsiString Field::DisplayName() const {
    // A nonzero string id takes precedence over DisplayLabel, and an empty label falls back to the
    // field name.
    if (DisplayLabelId != 0) return LoadStr(DisplayLabelId);
    return DisplayLabel.empty() ? name_ : DisplayLabel;
}

AnsiString Field::BoolTexts() const {
    return DisplayValuesId != 0 ? LoadStr(DisplayValuesId) : DisplayValues;
}

Variant Field::Value() const {
    switch (kind_) {
        case FieldKind::Data:
            return Variant(table_.ColumnValue(column_));
        case FieldKind::Calculated:
            return Variant(table_.CalculatedValue(*this));
        case FieldKind::Lookup: {
            Field* key = LookupDataSet ? table_.FindField(KeyFields) : nullptr;
            // The result is Null when there is no lookup data set or KeyFields names no field; a
            // Null key also gives Null.
            if (!key) return Variant();
            Variant k = key->Value();
            if (k.IsNull()) return Variant();
            Variant r = LookupDataSet->LookupValue(LookupKeyFields, k, LookupResultField);
            try {
                // A looked-up value that will not convert to this field's type is returned as it
                // came, so reading never fails here.
                return Variant(Convert(type_, size_, BoolTexts(), r, name_));
            } catch (const EConvertError&) {
                return r;
            }
        }
    }
    return Variant();
}

AnsiString Field::AsString() const {
    Variant v = Value();
    if (type_ == FieldType::Boolean)
        if (auto b = std::get_if<bool>(&v.Get())) return BoolText(*b, BoolTexts());
    if (type_ == FieldType::DateTime)
        if (auto d = std::get_if<double>(&v.Get())) return DateTimeToStr(*d);
    return ValueText(v.Get());
}

int Field::AsInteger() const {
    Variant::Storage v = Convert(FieldType::Integer, 0, BoolTexts(), Value(), name_);
    // A result at index 0 reads as 0; any other result holds a long long, since Integer was asked
    // for.
    return v.index() == 0 ? 0 : static_cast<int>(std::get<long long>(v));
}

bool Field::AsBoolean() const {
    Variant::Storage v = Convert(FieldType::Boolean, 0, BoolTexts(), Value(), name_);
    return v.index() == 0 ? false : std::get<bool>(v);
}

double Field::AsFloat() const {
    Variant::Storage v = Convert(FieldType::Float, 0, BoolTexts(), Value(), name_);
    return v.index() == 0 ? 0.0 : std::get<double>(v);
}

TDateTime Field::AsDateTime() const {
    Variant::Storage v =
        Convert(type_ == FieldType::String ? FieldType::DateTime : FieldType::Float, 0, BoolTexts(),
                Value(), name_);
    return v.index() == 0 ? 0.0 : std::get<double>(v);
}

AnsiString Field::FormattedText(bool display) const {
    Variant v = Value();
    if (v.IsNull()) return "";
    const AnsiString& format = display ? DisplayFormat : EditFormat;
    switch (type_) {
        case FieldType::Smallint:
        case FieldType::Integer:
        case FieldType::Float:
            if (!format.empty()) return FormatNumber(format, AsFloat());
            return AsString();
        case FieldType::DateTime:
            // EditFormat is never applied to dates; the edit text of a date is plain AsString.
            if (display && !DisplayFormat.empty())
                return FormatDateTime(DisplayFormat, AsDateTime());
            return AsString();
        default:
            return AsString();
    }
}

AnsiString Field::GetText(bool display) const {
    if (!OnGetText) return FormattedText(display);
    AnsiString text;
    OnGetText(const_cast<Field&>(*this), text, display);
    return text;
}

void Field::SetValue(const Variant& value) {
    if (kind_ != FieldKind::Data) {
        // Lookup fields can never be written. Calculated fields can be written only while the
        // table is calculating, and their converted value goes into the calc_ slot at the field's
        // index; at() throws if that index is out of range.
        if (kind_ == FieldKind::Lookup || !table_.calculating_)
            Fail(Format(LoadStr(74444), DisplayName()));
        table_.calc_.at(static_cast<size_t>(index_)) =
            Convert(type_, size_, BoolTexts(), value, DisplayName());
        return;
    }
    if (!table_.Editing()) Fail(LoadStr(74445));
    // While viewRow_ is set (zero or more), data fields are read-only as well.
    if (table_.viewRow_ >= 0) Fail(Format(LoadStr(74444), DisplayName()));
    table_.StoreValue(*this, Convert(type_, size_, BoolTexts(), value, DisplayName()));
}

void Field::SetAsString(const AnsiString& value) {
    if (type_ == FieldType::String) {
        SetValue(Variant(value));
    } else if (Trim(value).empty()) {
        Clear();
    } else if (MinValue < MaxValue &&
               (type_ == FieldType::Integer || type_ == FieldType::Smallint)) {
        const long long n = StrToInt64(Trim(value));
        if (n < MinValue || n > MaxValue)
            throw EConvertError(Format(LoadStr(kRangeText), n, DisplayName(), MinValue, MaxValue));
        SetValue(Variant(n));
    } else {
        SetValue(Variant(value));
    }
}
}  // namespace platform
