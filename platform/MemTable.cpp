#include "platform/MemTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "platform/Format.h"
#include "platform/SharedFile.h"
#include "platform/WinError.h"

namespace platform {
namespace {

using Value = Variant::Storage;

const Value kNull{};
constexpr long long kMSecsPerDayInt = 86400000LL;
// 0001-01-01 and 9999-12-31 23:59:59.999 as TDateTime.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;

[[noreturn]] void Fail(const AnsiString& message) {
    throw EMemTableError(message);
}

[[noreturn]] void BadValue(const AnsiString& text, const AnsiString& field) {
    throw EConvertError(Format("'%s' ist kein gültiger Wert für das Feld '%s'", text, field));
}

bool ParseLong(std::string_view s, long long& v) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseDouble(std::string_view s, double& v) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

AnsiString DoubleText(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return AnsiString(buf, r.ptr);
}

int Digits(std::string_view s, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// yyyy-mm-dd hh:nn:ss.zzz, counted linearly from the milliseconds, so every value has one text.
void AppendIsoDate(std::string& out, double v) {
    long long ms = DateTimeToMSecs(v);
    long long day =
        ms >= 0 ? ms / kMSecsPerDayInt : -((-ms + kMSecsPerDayInt - 1) / kMSecsPerDayInt);
    long long tod = ms - day * kMSecsPerDayInt;
    int y, m, d;
    DecodeDate(static_cast<double>(day), y, m, d);
    const long long parts[] = {y,         m, d, tod / 3600000, tod / 60000 % 60, tod / 1000 % 60,
                               tod % 1000};
    const int widths[] = {4, 2, 2, 2, 2, 2, 3};
    const char separators[] = "-- ::.";
    for (int p = 0; p < 7; ++p) {
        if (p) out += separators[p - 1];
        char digits[4];
        long long value = parts[p];
        for (int k = widths[p] - 1; k >= 0; --k, value /= 10)
            digits[k] = static_cast<char>('0' + value % 10);
        out.append(digits, static_cast<size_t>(widths[p]));
    }
}

bool ParseIsoDate(std::string_view s, double& v) {
    if (s.size() != 19 && s.size() != 23) return false;
    if (s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
    int y = Digits(s, 0, 4), m = Digits(s, 5, 2), d = Digits(s, 8, 2);
    int h = Digits(s, 11, 2), n = Digits(s, 14, 2), sec = Digits(s, 17, 2), ms = 0;
    if (s.size() == 23) {
        if (s[19] != '.') return false;
        ms = Digits(s, 20, 3);
    }
    TDateTime day;
    if (y < 0 || m < 0 || d < 0 || h < 0 || h > 23 || n < 0 || n > 59 || sec < 0 || sec > 59 ||
        ms < 0 || !TryEncodeDate(y, m, d, day))
        return false;
    long long total = static_cast<long long>(day) * kMSecsPerDayInt + h * 3600000LL + n * 60000LL +
                      sec * 1000LL + ms;
    v = MSecsToDateTime(total);
    return true;
}

// dd.mm.yyyy[ hh:nn[:ss]] or hh:nn[:ss], the German texts of DateTimeToStr.
bool ParseGermanDateTime(const AnsiString& text, double& v) {
    AnsiString t = Trim(text);
    int d = 0, m = 0, y = 0, h = 0, n = 0, s = 0, used = 0;
    TDateTime date = 0, time = 0;
    if (std::sscanf(t.c_str(), "%2d.%2d.%4d%n", &d, &m, &y, &used) == 3) {
        if (!TryEncodeDate(y, m, d, date)) return false;
        t = Trim(t.substr(static_cast<size_t>(used)));
        if (t.empty()) {
            v = date;
            return true;
        }
    }
    used = 0;
    int got = std::sscanf(t.c_str(), "%2d:%2d%n:%2d%n", &h, &n, &used, &s, &used);
    if (got < 2 || static_cast<size_t>(used) != t.size() || !TryEncodeTime(h, n, s, 0, time))
        return false;
    v = date + time;
    return true;
}

bool ParseBool(const AnsiString& text, const AnsiString& displayValues, bool& v) {
    AnsiString t = Trim(text);
    size_t semi = displayValues.find(';');
    if (semi != AnsiString::npos) {
        if (!t.empty() && SameText(t, displayValues.substr(0, semi))) return v = true, true;
        if (!t.empty() && SameText(t, displayValues.substr(semi + 1))) return v = false, true;
    }
    if (SameText(t, "True")) return v = true, true;
    if (SameText(t, "False")) return v = false, true;
    return false;
}

AnsiString BoolText(bool v, const AnsiString& displayValues) {
    size_t semi = displayValues.find(';');
    if (semi == AnsiString::npos) return v ? "True" : "False";
    return v ? displayValues.substr(0, semi) : displayValues.substr(semi + 1);
}

// The first `chars` characters of UTF-8 text.
AnsiString CutChars(const AnsiString& s, int chars) {
    if (chars <= 0) return s;
    size_t i = 0;
    for (int n = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == chars) break;
    }
    return i < s.size() ? s.substr(0, i) : s;
}

bool ValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// Numbers by a display format: "0" plain, "#,0" with thousands dots, decimals by the zeros and
// hashes after the point (German separators).
AnsiString FormatNumber(const AnsiString& format, double v) {
    AnsiString f = format.substr(0, format.find(';'));
    size_t point = f.find('.');
    int decimals = 0;
    if (point != AnsiString::npos)
        for (size_t i = point + 1; i < f.size() && (f[i] == '0' || f[i] == '#'); ++i) ++decimals;
    bool thousands = f.find(',') != AnsiString::npos;
    return thousands ? Format("%.*n", decimals, v) : Format("%.*f", decimals, v);
}

int CompareValues(const Value& a, const Value& b) {
    if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
    return std::visit(
        [&](const auto& x) -> int {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return 0;
            } else {
                const T& y = std::get<T>(b);
                return x < y ? -1 : (y < x ? 1 : 0);
            }
        },
        a);
}

AnsiString ValueText(const Value& v) {
    return std::visit(
        [](const auto& x) -> AnsiString {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return "";
            else if constexpr (std::is_same_v<T, long long>)
                return IntToStr(x);
            else if constexpr (std::is_same_v<T, double>)
                return FloatToStr(x);
            else if constexpr (std::is_same_v<T, bool>)
                return x ? "True" : "False";
            else
                return x;
        },
        v);
}

// The stored form of a value for a field of the given type.
Value Convert(FieldType type, int size, const AnsiString& displayValues, const Variant& in,
              const AnsiString& fieldName) {
    const Value& v = in.Get();
    if (in.IsNull()) return kNull;
    switch (type) {
        case FieldType::String:
            return CutChars(ValueText(v), size);
        case FieldType::Smallint:
        case FieldType::Integer: {
            long long n = 0;
            if (auto p = std::get_if<long long>(&v))
                n = *p;
            else if (auto b = std::get_if<bool>(&v))
                n = *b ? 1 : 0;
            else if (auto d = std::get_if<double>(&v)) {
                if (!std::isfinite(*d) || std::fabs(*d) > 9.0e18)
                    BadValue(DoubleText(*d), fieldName);
                n = std::llround(*d);
            } else {
                const AnsiString& s = std::get<AnsiString>(v);
                if (Trim(s).empty()) return kNull;
                n = StrToInt64(s);
            }
            long long lo = type == FieldType::Smallint ? -32768 : INT32_MIN;
            long long hi = type == FieldType::Smallint ? 32767 : INT32_MAX;
            if (n < lo || n > hi)
                throw EConvertError(
                    Format("%d ist kein gültiger Wert für das Feld '%s'. Der erlaubte Bereich ist "
                           "%d bis %d",
                           n, fieldName, lo, hi));
            return n;
        }
        case FieldType::Boolean: {
            if (auto b = std::get_if<bool>(&v)) return *b;
            if (auto p = std::get_if<long long>(&v)) return *p != 0;
            if (auto d = std::get_if<double>(&v)) return *d != 0;
            const AnsiString& s = std::get<AnsiString>(v);
            if (Trim(s).empty()) return kNull;
            bool r;
            if (!ParseBool(s, displayValues, r)) BadValue(s, fieldName);
            return r;
        }
        case FieldType::Float:
        case FieldType::DateTime: {
            double d = 0;
            if (auto p = std::get_if<double>(&v))
                d = *p;
            else if (auto n = std::get_if<long long>(&v))
                d = static_cast<double>(*n);
            else if (auto b = std::get_if<bool>(&v))
                d = *b ? 1 : 0;
            else {
                const AnsiString& s = std::get<AnsiString>(v);
                AnsiString t = Trim(s);
                if (t.empty()) return kNull;
                bool ok =
                    type == FieldType::DateTime
                        ? ParseGermanDateTime(t, d)
                        : ParseDouble(StringReplaceAll(StringReplaceAll(t, ".", ""), ",", "."), d);
                if (!ok) BadValue(s, fieldName);
            }
            if (type == FieldType::DateTime) {
                if (!(d >= kMinDateTime && d < kMaxDateTime)) BadValue(DoubleText(d), fieldName);
                d = MSecsToDateTime(DateTimeToMSecs(d));  // kept to the millisecond
            }
            return d;
        }
    }
    return kNull;
}

// Text in double quotes, a quote inside doubled.
void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendCsvValue(std::string& out, const Value& v, FieldType type) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, long long>) {
                out += std::to_string(x);
            } else if constexpr (std::is_same_v<T, double>) {
                if (type == FieldType::DateTime)
                    AppendIsoDate(out, x);
                else
                    out += DoubleText(x);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += x ? "True" : "False";
            } else {
                AppendQuoted(out, x);
            }
        },
        v);
}

// Reads CSV fields line by line and keeps the line number for messages.
class CsvReader {
  public:
    CsvReader(const std::string& text, const AnsiString& source) : s_(text), source_(source) {
        if (s_.size() >= 3 && s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    }

    bool AtEnd() const { return pos_ >= s_.size(); }
    // Only line breaks are left (blank lines at the end of a file edited by hand).
    bool OnlyLineBreaksLeft() const {
        return s_.find_first_not_of("\r\n", pos_) == std::string::npos;
    }
    int Line() const { return line_; }

    [[noreturn]] void Error(const AnsiString& reason, int line = 0) const {
        Fail(Format("Tabellendatei '%s', Zeile %d: %s", source_, line ? line : line_, reason));
    }

    struct Cell {
        std::string_view text;
        std::string unquoted;  // the text of a quoted field with its doubled quotes made single
        bool quoted = false;
        std::string_view View() const { return quoted ? std::string_view(unquoted) : text; }
    };

    // Reads the fields of one line (which must end with a line break).
    void ReadRow(std::vector<Cell>& cells) {
        cells.clear();
        rowLine_ = line_;
        for (;;) {
            Cell& c = cells.emplace_back();
            if (pos_ < s_.size() && s_[pos_] == '"') {
                c.quoted = true;
                int start = line_;
                ++pos_;
                for (;;) {
                    size_t q = s_.find('"', pos_);
                    if (q == std::string::npos)
                        Error("Text ohne schließendes Anführungszeichen (Datei unvollständig)",
                              start);
                    line_ += static_cast<int>(std::count(s_.begin() + static_cast<long>(pos_),
                                                         s_.begin() + static_cast<long>(q), '\n'));
                    c.unquoted.append(s_, pos_, q - pos_);
                    pos_ = q + 1;
                    if (pos_ < s_.size() && s_[pos_] == '"') {
                        c.unquoted += '"';
                        ++pos_;
                    } else {
                        break;
                    }
                }
            } else {
                size_t e = pos_;
                while (e < s_.size() && s_[e] != ',' && s_[e] != '\r' && s_[e] != '\n') {
                    if (s_[e] == '"')
                        Error("Anführungszeichen in einem Feld ohne Anführungszeichen");
                    ++e;
                }
                c.text = std::string_view(s_).substr(pos_, e - pos_);
                pos_ = e;
            }
            if (pos_ >= s_.size()) Error("Zeile ohne Zeilenende (Datei unvollständig)");
            char t = s_[pos_];
            if (t == ',') {
                ++pos_;
                continue;
            }
            if (t == '\r') {
                if (pos_ + 1 >= s_.size()) Error("Zeile ohne Zeilenende (Datei unvollständig)");
                if (s_[pos_ + 1] != '\n') Error("Zeilenende ohne Zeilenvorschub");
                ++pos_;
            }
            if (s_[pos_] != '\n')
                Error("unerwartetes Zeichen nach einem Text in Anführungszeichen");
            ++pos_;
            ++line_;
            return;
        }
    }

    int RowLine() const { return rowLine_; }

  private:
    const std::string& s_;
    AnsiString source_;
    size_t pos_ = 0;
    int line_ = 1;
    int rowLine_ = 1;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field

Field::Field(MemTable& table, AnsiString name, FieldType type, int size, FieldKind kind, int index,
             int column)
    : table_(table),
      name_(std::move(name)),
      type_(type),
      size_(size),
      kind_(kind),
      index_(index),
      column_(column) {}

Variant Field::Value() const {
    switch (kind_) {
        case FieldKind::Data:
            return Variant(table_.ColumnValue(column_));
        case FieldKind::Calculated:
            return Variant(table_.CalculatedValue(*this));
        case FieldKind::Lookup: {
            Field* key = LookupDataSet ? table_.FindField(KeyFields) : nullptr;
            if (!key) return Variant();
            Variant k = key->Value();
            if (k.IsNull()) return Variant();
            Variant r = LookupDataSet->LookupValue(LookupKeyFields, k, LookupResultField);
            try {
                return Variant(Convert(type_, size_, DisplayValues, r, name_));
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
        if (auto b = std::get_if<bool>(&v.Get())) return BoolText(*b, DisplayValues);
    if (type_ == FieldType::DateTime)
        if (auto d = std::get_if<double>(&v.Get())) return DateTimeToStr(*d);
    return ValueText(v.Get());
}

int Field::AsInteger() const {
    Variant::Storage v = Convert(FieldType::Integer, 0, DisplayValues, Value(), name_);
    return v.index() == 0 ? 0 : static_cast<int>(std::get<long long>(v));
}

bool Field::AsBoolean() const {
    Variant::Storage v = Convert(FieldType::Boolean, 0, DisplayValues, Value(), name_);
    return v.index() == 0 ? false : std::get<bool>(v);
}

double Field::AsFloat() const {
    Variant::Storage v = Convert(FieldType::Float, 0, DisplayValues, Value(), name_);
    return v.index() == 0 ? 0.0 : std::get<double>(v);
}

TDateTime Field::AsDateTime() const {
    Variant::Storage v =
        Convert(type_ == FieldType::String ? FieldType::DateTime : FieldType::Float, 0,
                DisplayValues, Value(), name_);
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
        if (kind_ == FieldKind::Lookup || !table_.calculating_)
            Fail(Format("Feld '%s' kann nicht geändert werden", DisplayName()));
        table_.calc_.at(static_cast<size_t>(index_)) =
            Convert(type_, size_, DisplayValues, value, DisplayName());
        return;
    }
    if (!table_.Editing()) Fail("Datenmenge befindet sich nicht im Editier- oder Einfügemodus");
    if (table_.viewRow_ >= 0) Fail(Format("Feld '%s' kann nicht geändert werden", DisplayName()));
    table_.StoreValue(*this, Convert(type_, size_, DisplayValues, value, DisplayName()));
}

void Field::SetAsString(const AnsiString& value) {
    if (type_ == FieldType::String)
        SetValue(Variant(value));
    else if (Trim(value).empty())
        Clear();
    else
        SetValue(Variant(value));
}

// ---------------------------------------------------------------------------------------------
// MemTable: definition and state

MemTable::MemTable(AnsiString name) : Name(std::move(name)) {}
MemTable::~MemTable() = default;

void MemTable::CheckInactive() const {
    if (Active()) Fail(Format("Tabelle '%s' ist geöffnet", Name));
}

void MemTable::CheckActive() const {
    if (!Active()) Fail("Operation bei geschlossener Datenmenge nicht möglich");
}

Field& MemTable::AddFieldDef(const AnsiString& name, FieldType type, int size, FieldKind kind) {
    CheckInactive();
    if (FindField(name)) Fail(Format("Feld '%s' doppelt definiert", name));
    int column = kind == FieldKind::Data ? static_cast<int>(columns_.size()) : -1;
    fields_.push_back(std::make_unique<Field>(*this, name, type, size, kind,
                                              static_cast<int>(fields_.size()), column));
    if (column >= 0) columns_.push_back(fields_.back().get());
    return *fields_.back();
}

Field& MemTable::AddField(const AnsiString& name, FieldType type, int size, bool required) {
    Field& f = AddFieldDef(name, type, size, FieldKind::Data);
    f.Required = required;
    return f;
}

Field& MemTable::AddCalculatedField(const AnsiString& name, FieldType type, int size) {
    return AddFieldDef(name, type, size, FieldKind::Calculated);
}

Field& MemTable::AddLookupField(const AnsiString& name, FieldType type, int size,
                                MemTable* lookupDataSet, const AnsiString& keyFields,
                                const AnsiString& lookupKeyFields,
                                const AnsiString& lookupResultField) {
    Field& f = AddFieldDef(name, type, size, FieldKind::Lookup);
    f.LookupDataSet = lookupDataSet;
    f.KeyFields = keyFields;
    f.LookupKeyFields = lookupKeyFields;
    f.LookupResultField = lookupResultField;
    return f;
}

void MemTable::AddIndex(const AnsiString& name, const AnsiString& fields, bool unique,
                        bool descending) {
    CheckInactive();
    IndexDef def{name, {}, unique, descending};
    size_t start = 0;
    while (start <= fields.size()) {
        size_t semi = fields.find(';', start);
        if (semi == AnsiString::npos) semi = fields.size();
        Field& f = FieldByName(Trim(fields.substr(start, semi - start)));
        if (f.column_ < 0) Fail(Format("Feld '%s' kann nicht indiziert werden", f.FieldName()));
        def.columns.push_back(f.column_);
        start = semi + 1;
    }
    indexes_.push_back(std::move(def));
    if (currentIndex_ < 0) currentIndex_ = 0;
}

void MemTable::SetIndexName(const AnsiString& name) {
    int found = -1;
    for (size_t i = 0; i < indexes_.size(); ++i)
        if (SameText(indexes_[i].name, name)) found = static_cast<int>(i);
    if (!name.empty() && found < 0) Fail(Format("Index '%s' nicht gefunden", name));
    if (Active()) CheckBrowseMode();
    currentIndex_ = found;
    if (Active()) {
        Sort();
        Notify(TableChangeKind::Loaded);
    }
}

const AnsiString& MemTable::IndexName() const {
    static const AnsiString none;
    return currentIndex_ < 0 ? none : indexes_[static_cast<size_t>(currentIndex_)].name;
}

std::vector<AnsiString> MemTable::IndexNames() const {
    std::vector<AnsiString> names;
    for (const IndexDef& ix : indexes_) names.push_back(ix.name);
    return names;
}

Field* MemTable::FindField(const AnsiString& name) const {
    for (const auto& f : fields_)
        if (SameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

Field& MemTable::FieldByName(const AnsiString& name) const {
    Field* f = FindField(name);
    if (!f) Fail(Format("%s: Feld '%s' nicht gefunden", Name, name));
    return *f;
}

void MemTable::Open() {
    if (Active()) return;
    records_.clear();
    buffer_.clear();
    cur_ = -1;
    bof_ = eof_ = true;
    state_ = DataSetState::Browse;
    if (AfterOpen) AfterOpen(*this);
}

void MemTable::Close() {
    bool wasActive = Active();
    state_ = DataSetState::Inactive;
    records_.clear();
    buffer_.clear();
    cur_ = -1;
    bof_ = eof_ = true;
    if (wasActive) Notify(TableChangeKind::Loaded);
}

bool MemTable::Editing() const {
    return state_ == DataSetState::Edit || state_ == DataSetState::Insert;
}

void MemTable::CheckBrowseMode() {
    CheckActive();
    if (Editing()) Post();
}

// ---------------------------------------------------------------------------------------------
// Values

const Value& MemTable::ColumnValue(int column) const {
    if (viewRow_ >= 0)
        return viewRow_ < RecordCount()
                   ? records_[static_cast<size_t>(viewRow_)][static_cast<size_t>(column)]
                   : kNull;
    if (Editing()) return buffer_[static_cast<size_t>(column)];
    if (cur_ >= 0 && cur_ < RecordCount())
        return records_[static_cast<size_t>(cur_)][static_cast<size_t>(column)];
    return kNull;
}

void MemTable::StoreValue(Field& field, Value value) {
    Value& slot = buffer_[static_cast<size_t>(field.column_)];
    Value old = std::move(slot);
    slot = std::move(value);
    if (field.OnValidate) {
        try {
            field.OnValidate(field);
        } catch (...) {
            buffer_[static_cast<size_t>(field.column_)] = std::move(old);
            throw;
        }
    }
    if (field.OnChange) field.OnChange(field);
}

Value MemTable::CalculatedValue(const Field& field) {
    if (!calculating_) RunCalcFields();
    return calc_.at(static_cast<size_t>(field.index_));
}

// Calculated on every read: the values may depend on the time.
void MemTable::RunCalcFields() {
    calc_.assign(fields_.size(), kNull);
    bool record =
        viewRow_ >= 0 ? viewRow_ < RecordCount() : Editing() || (cur_ >= 0 && cur_ < RecordCount());
    if (!OnCalcFields || !record) return;
    calculating_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{calculating_};
    OnCalcFields(*this);
}

// Lets the fields show one stored record while it lives, as if the cursor stood there in browse
// state; the cursor's own calculation is kept aside and comes back afterwards.
class MemTable::RowView {
  public:
    RowView(MemTable& table, int row)
        : table_(table), row_(table.viewRow_), calculating_(table.calculating_) {
        calc_ = std::move(table.calc_);
        table.viewRow_ = row;
        table.calculating_ = false;
    }
    ~RowView() {
        table_.viewRow_ = row_;
        table_.calc_ = std::move(calc_);
        table_.calculating_ = calculating_;
    }
    RowView(const RowView&) = delete;
    RowView& operator=(const RowView&) = delete;

  private:
    MemTable& table_;
    int row_;
    std::vector<Value> calc_;
    bool calculating_;
};

Field& MemTable::RowField(int row, int fieldIndex) const {
    CheckActive();
    if (row < 0 || row >= RecordCount())
        Fail(Format("%s: Datensatz %d nicht vorhanden", Name, static_cast<long long>(row) + 1));
    if (fieldIndex < 0 || fieldIndex >= FieldCount())
        Fail(
            Format("%s: Feld Nummer %d nicht vorhanden", Name, static_cast<long long>(fieldIndex)));
    return Fields(fieldIndex);
}

Variant MemTable::RowValue(int row, int fieldIndex) {
    Field& field = RowField(row, fieldIndex);
    RowView view(*this, row);
    return field.Value();
}

AnsiString MemTable::RowDisplayText(int row, int fieldIndex) {
    Field& field = RowField(row, fieldIndex);
    RowView view(*this, row);
    return field.DisplayText();
}

// ---------------------------------------------------------------------------------------------
// Change notifications

int MemTable::AddChangeHandler(ChangeHandler handler) {
    handlers_.emplace_back(nextHandlerId_, std::move(handler));
    return nextHandlerId_++;
}

void MemTable::RemoveChangeHandler(int id) {
    for (auto& h : handlers_)
        if (h.first == id) h.second = nullptr;
    if (notifying_ == 0) std::erase_if(handlers_, [](const auto& h) { return !h.second; });
}

void MemTable::Notify(TableChangeKind kind, int row, int fromRow) {
    if (handlers_.empty()) return;
    const TableChange change{kind, row, fromRow};
    ++notifying_;
    struct Done {
        MemTable& t;
        ~Done() {
            if (--t.notifying_ == 0)
                std::erase_if(t.handlers_, [](const auto& h) { return !h.second; });
        }
    } done{*this};
    // Handlers added meanwhile hear from the next change on; the vector may grow, so by index.
    for (size_t i = 0, n = handlers_.size(); i < n; ++i) {
        if (!handlers_[i].second) continue;
        ChangeHandler handler = handlers_[i].second;  // survives its own removal
        handler(*this, change);
    }
}

// ---------------------------------------------------------------------------------------------
// Cursor

void MemTable::MovedFrom(int before) {
    if (cur_ != before) Notify(TableChangeKind::Moved, cur_);
}

void MemTable::First() {
    CheckBrowseMode();
    const int before = cur_;
    cur_ = records_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = records_.empty();
    MovedFrom(before);
}

void MemTable::Last() {
    CheckBrowseMode();
    const int before = cur_;
    cur_ = RecordCount() - 1;
    eof_ = true;
    bof_ = records_.empty();
    MovedFrom(before);
}

void MemTable::Next() {
    CheckBrowseMode();
    if (cur_ + 1 < RecordCount()) {
        ++cur_;
        bof_ = eof_ = false;
        Notify(TableChangeKind::Moved, cur_);
    } else {
        eof_ = true;
        bof_ = records_.empty();
    }
}

void MemTable::Prior() {
    CheckBrowseMode();
    if (cur_ > 0) {
        --cur_;
        bof_ = eof_ = false;
        Notify(TableChangeKind::Moved, cur_);
    } else {
        bof_ = true;
        eof_ = records_.empty();
    }
}

void MemTable::SetRecNo(int recNo) {
    CheckBrowseMode();
    if (recNo < 1 || recNo > RecordCount()) return;
    const int before = cur_;
    cur_ = recNo - 1;
    bof_ = eof_ = false;
    MovedFrom(before);
}

// The position of the first record whose column equals key, -1 when none.
static int FindRecord(const std::vector<std::vector<Value>>& records, int column, const Value& key,
                      bool ordered, bool descending) {
    if (ordered) {
        auto less = [&](const std::vector<Value>& r, const Value& k) {
            int c = CompareValues(r[static_cast<size_t>(column)], k);
            return descending ? c > 0 : c < 0;
        };
        auto it = std::lower_bound(records.begin(), records.end(), key, less);
        if (it != records.end() && CompareValues((*it)[static_cast<size_t>(column)], key) == 0)
            return static_cast<int>(it - records.begin());
        return -1;
    }
    for (size_t i = 0; i < records.size(); ++i)
        if (CompareValues(records[i][static_cast<size_t>(column)], key) == 0)
            return static_cast<int>(i);
    return -1;
}

bool MemTable::Locate(const AnsiString& fieldName, const Variant& value) {
    CheckBrowseMode();
    Field& f = FieldByName(fieldName);
    if (f.column_ < 0) Fail(Format("Feld '%s' kann nicht gesucht werden", f.FieldName()));
    Value key;
    try {
        key = Convert(f.type_, 0, f.DisplayValues, value, f.FieldName());
    } catch (const EConvertError&) {
        return false;
    }
    const IndexDef* ix =
        currentIndex_ >= 0 ? &indexes_[static_cast<size_t>(currentIndex_)] : nullptr;
    bool ordered = ix && ix->columns.size() == 1 && ix->columns[0] == f.column_;
    int at = FindRecord(records_, f.column_, key, ordered, ordered && ix->descending);
    if (at < 0) return false;
    const int before = cur_;
    cur_ = at;
    bof_ = eof_ = false;
    MovedFrom(before);
    return true;
}

Variant MemTable::LookupValue(const AnsiString& keyField, const Variant& key,
                              const AnsiString& resultField) const {
    if (!Active()) return Variant();
    Field* k = FindField(keyField);
    Field* r = FindField(resultField);
    if (!k || !r || k->column_ < 0 || r->column_ < 0) return Variant();
    Value kv;
    try {
        kv = Convert(k->type_, 0, k->DisplayValues, key, k->FieldName());
    } catch (const EConvertError&) {
        return Variant();
    }
    const IndexDef* ix =
        currentIndex_ >= 0 ? &indexes_[static_cast<size_t>(currentIndex_)] : nullptr;
    bool ordered = ix && ix->columns.size() == 1 && ix->columns[0] == k->column_;
    int at = FindRecord(records_, k->column_, kv, ordered, ordered && ix->descending);
    return at < 0 ? Variant()
                  : Variant(records_[static_cast<size_t>(at)][static_cast<size_t>(r->column_)]);
}

// ---------------------------------------------------------------------------------------------
// Order and keys

int MemTable::Compare(const Record& a, const Record& b, const IndexDef& index) const {
    for (int c : index.columns) {
        int r = CompareValues(a[static_cast<size_t>(c)], b[static_cast<size_t>(c)]);
        if (r != 0) return index.descending ? -r : r;
    }
    return 0;
}

size_t MemTable::InsertPosition(const Record& r) const {
    const IndexDef& ix = indexes_[static_cast<size_t>(currentIndex_)];
    auto it =
        std::upper_bound(records_.begin(), records_.end(), r,
                         [&](const Record& a, const Record& b) { return Compare(a, b, ix) < 0; });
    return static_cast<size_t>(it - records_.begin());
}

void MemTable::CheckUnique(const Record& r, int except) const {
    for (size_t i = 0; i < indexes_.size(); ++i) {
        const IndexDef& ix = indexes_[i];
        if (!ix.unique) continue;
        bool clash = false;
        if (static_cast<int>(i) == currentIndex_) {
            auto range = std::equal_range(
                records_.begin(), records_.end(), r,
                [&](const Record& a, const Record& b) { return Compare(a, b, ix) < 0; });
            for (auto it = range.first; it != range.second; ++it)
                if (it - records_.begin() != except) clash = true;
        } else {
            for (size_t k = 0; k < records_.size(); ++k)
                if (static_cast<int>(k) != except && Compare(records_[k], r, ix) == 0) clash = true;
        }
        if (clash) {
            AnsiString key;
            for (int c : ix.columns) {
                if (!key.empty()) key += ';';
                key += ValueText(r[static_cast<size_t>(c)]);
            }
            Fail(Format("Schlüsselverletzung: '%s' kommt im Index '%s' schon vor", key, ix.name));
        }
    }
}

void MemTable::Sort() {
    if (currentIndex_ < 0 || records_.size() < 2) return;
    const IndexDef& ix = indexes_[static_cast<size_t>(currentIndex_)];
    std::vector<size_t> order(records_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return Compare(records_[a], records_[b], ix) < 0; });
    std::vector<Record> sorted;
    sorted.reserve(records_.size());
    int newCur = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        if (static_cast<int>(order[i]) == cur_) newCur = static_cast<int>(i);
        sorted.push_back(std::move(records_[order[i]]));
    }
    records_ = std::move(sorted);
    cur_ = newCur;
}

// ---------------------------------------------------------------------------------------------
// Changes

void MemTable::Insert() {
    CheckBrowseMode();
    buffer_.assign(columns_.size(), kNull);
    for (Field* f : columns_) {
        if (f->DefaultExpression.empty()) continue;
        AnsiString d = f->DefaultExpression;
        if (d.size() >= 2 && d.front() == '\'' && d.back() == '\'') d = d.substr(1, d.size() - 2);
        buffer_[static_cast<size_t>(f->column_)] =
            Convert(f->type_, f->size_, f->DisplayValues, Variant(d), f->DisplayName());
    }
    appending_ = false;
    state_ = DataSetState::Insert;
    if (AfterInsert) AfterInsert(*this);
}

void MemTable::Append() {
    Insert();
    appending_ = true;
}

void MemTable::Edit() {
    CheckActive();
    if (Editing()) return;
    if (cur_ < 0 || cur_ >= RecordCount()) Fail("Kein Datensatz zum Bearbeiten vorhanden");
    buffer_ = records_[static_cast<size_t>(cur_)];
    state_ = DataSetState::Edit;
}

void MemTable::Post() {
    CheckActive();
    if (!Editing()) Fail("Datenmenge befindet sich nicht im Editier- oder Einfügemodus");
    for (Field* f : columns_)
        if (f->Required && buffer_[static_cast<size_t>(f->column_)].index() == 0)
            Fail(Format("Feld '%s' muss einen Wert haben", f->DisplayName()));
    bool editing = state_ == DataSetState::Edit;
    int from = editing ? cur_ : -1;
    CheckUnique(buffer_, from);
    Record r = std::move(buffer_);
    buffer_.clear();
    if (editing) records_.erase(records_.begin() + cur_);
    size_t at;
    if (currentIndex_ >= 0)
        at = InsertPosition(r);
    else if (editing)
        at = static_cast<size_t>(cur_);
    else if (appending_ || cur_ < 0)
        at = records_.size();
    else
        at = static_cast<size_t>(cur_);
    records_.insert(records_.begin() + static_cast<long>(at), std::move(r));
    cur_ = static_cast<int>(at);
    bof_ = eof_ = false;
    state_ = DataSetState::Browse;
    Notify(TableChangeKind::Posted, cur_, from);
}

void MemTable::Cancel() {
    if (!Editing()) return;
    int row = state_ == DataSetState::Edit ? cur_ : -1;
    buffer_.clear();
    state_ = DataSetState::Browse;
    if (cur_ >= RecordCount()) cur_ = RecordCount() - 1;
    Notify(TableChangeKind::Cancelled, row);
}

void MemTable::Delete() {
    CheckActive();
    if (state_ == DataSetState::Insert) {
        Cancel();
        return;
    }
    Cancel();
    if (cur_ < 0 || cur_ >= RecordCount()) Fail("Kein Datensatz zum Löschen vorhanden");
    int row = cur_;
    records_.erase(records_.begin() + cur_);
    if (cur_ >= RecordCount()) cur_ = RecordCount() - 1;
    bof_ = eof_ = records_.empty();
    Notify(TableChangeKind::Deleted, row);
}

void MemTable::EmptyTable() {
    CheckActive();
    Cancel();
    records_.clear();
    cur_ = -1;
    bof_ = eof_ = true;
    Notify(TableChangeKind::Loaded);
}

void MemTable::MoveRecordsFrom(MemTable& source) {
    CheckActive();
    source.CheckActive();
    if (Editing() || source.Editing())
        Fail(Format("%s: Datensätze können im Editier- oder Einfügemodus nicht übernommen werden",
                    Name));
    bool same = columns_.size() == source.columns_.size() &&
                indexes_.size() == source.indexes_.size() && currentIndex_ == source.currentIndex_;
    for (size_t i = 0; same && i < columns_.size(); ++i) {
        const Field &a = *columns_[i], &b = *source.columns_[i];
        same = SameText(a.name_, b.name_) && a.type_ == b.type_ && a.size_ == b.size_;
    }
    for (size_t i = 0; same && i < indexes_.size(); ++i) {
        const IndexDef &a = indexes_[i], &b = source.indexes_[i];
        same = a.columns == b.columns && a.unique == b.unique && a.descending == b.descending;
    }
    if (!same)
        Fail(Format("%s: Datensätze von '%s' haben einen anderen Aufbau", Name, source.Name));
    if (&source == this) return;
    records_ = std::move(source.records_);
    source.records_.clear();
    cur_ = source.cur_;
    bof_ = source.bof_;
    eof_ = source.eof_;
    source.cur_ = -1;
    source.bof_ = source.eof_ = true;
    Notify(TableChangeKind::Loaded);
    source.Notify(TableChangeKind::Loaded);
}

// ---------------------------------------------------------------------------------------------
// Persistence

std::string MemTable::SaveToText() const {
    CheckActive();
    std::string out;
    out.reserve(64 + records_.size() * columns_.size() * 8);
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (i) out += ',';
        AppendQuoted(out, columns_[i]->FieldName());
    }
    out += "\r\n";
    for (const Record& r : records_) {
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i) out += ',';
            AppendCsvValue(out, r[i], columns_[i]->type_);
        }
        out += "\r\n";
    }
    return out;
}

void MemTable::SaveToFile(const AnsiString& path) const {
    std::string text = SaveToText();
    try {
        WriteFileAtomically(path, text);
    } catch (const EWin32Error& e) {
        throw EWin32Error(
            e.ErrorCode,
            Format("Tabellendatei '%s' kann nicht geschrieben werden: %s", path, e.Message));
    }
}

void MemTable::LoadFromFile(const AnsiString& path) {
    CheckActive();
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
        unsigned long code = GetLastError();
        AnsiString text;
        if (!SystemErrorText(code, text)) text = Format("Fehler %d", static_cast<long long>(code));
        text = Trim(StringReplaceAll(StringReplaceAll(text, "\r", ""), "\n", " "));
        throw EWin32Error(code,
                          Format("Tabellendatei '%s' kann nicht gelesen werden: %s", path, text));
    }
    LoadFromText(bytes, path);
}

void MemTable::LoadFromText(const std::string& text, const AnsiString& sourceName) {
    CheckActive();
    Cancel();
    loading_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{loading_};

    CsvReader in(text, sourceName);
    if (in.AtEnd()) in.Error("Kopfzeile fehlt (Datei leer)");
    std::vector<CsvReader::Cell> cells;
    in.ReadRow(cells);
    // The header names every stored field once, in any order.
    std::vector<int> columnOf(cells.size(), -1);
    std::vector<bool> seen(columns_.size(), false);
    for (size_t i = 0; i < cells.size(); ++i) {
        AnsiString name(cells[i].View());
        Field* f = FindField(name);
        if (!f || f->column_ < 0)
            in.Error(Format("unbekanntes Feld '%s' in der Kopfzeile", name), 1);
        if (seen[static_cast<size_t>(f->column_)])
            in.Error(Format("Feld '%s' doppelt in der Kopfzeile", name), 1);
        seen[static_cast<size_t>(f->column_)] = true;
        columnOf[i] = f->column_;
    }
    for (size_t c = 0; c < columns_.size(); ++c)
        if (!seen[c])
            in.Error(Format("Feld '%s' fehlt in der Kopfzeile", columns_[c]->FieldName()), 1);

    std::vector<Record> records;
    std::vector<int> lines;
    while (!in.AtEnd()) {
        if (columnOf.size() > 1 && in.OnlyLineBreaksLeft()) break;
        in.ReadRow(cells);
        if (cells.size() != columnOf.size())
            in.Error(Format("%d Felder statt %d", static_cast<long long>(cells.size()),
                            static_cast<long long>(columnOf.size())),
                     in.RowLine());
        Record r(columns_.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            const CsvReader::Cell& cell = cells[i];
            const Field& f = *columns_[static_cast<size_t>(columnOf[i])];
            std::string_view t = cell.View();
            Value& v = r[static_cast<size_t>(f.column_)];
            if (!cell.quoted && t.empty()) continue;  // Null
            bool ok = true;
            switch (f.type_) {
                case FieldType::String:
                    ok = ValidUtf8(t);
                    if (ok) v = CutChars(AnsiString(t), f.size_);
                    break;
                case FieldType::Smallint:
                case FieldType::Integer: {
                    long long n;
                    long long lo = f.type_ == FieldType::Smallint ? -32768 : INT32_MIN;
                    long long hi = f.type_ == FieldType::Smallint ? 32767 : INT32_MAX;
                    ok = ParseLong(t, n) && n >= lo && n <= hi;
                    if (ok) v = n;
                    break;
                }
                case FieldType::Boolean:
                    if (t == "True")
                        v = true;
                    else if (t == "False")
                        v = false;
                    else
                        ok = false;
                    break;
                case FieldType::Float: {
                    double d;
                    ok = ParseDouble(t, d);
                    if (ok) v = d;
                    break;
                }
                case FieldType::DateTime: {
                    double d;
                    ok = ParseIsoDate(t, d);
                    if (ok) v = d;
                    break;
                }
            }
            if (!ok) {
                AnsiString shown =
                    ValidUtf8(t) ? CutChars(AnsiString(t), 40) : AnsiString("(kein UTF-8-Text)");
                in.Error(Format("ungültiger Wert '%s' für das Feld '%s'", shown, f.FieldName()),
                         in.RowLine());
            }
        }
        records.push_back(std::move(r));
        lines.push_back(in.RowLine());
    }

    // Order by the current index; a unique index must hold.
    if (currentIndex_ >= 0) {
        const IndexDef& ix = indexes_[static_cast<size_t>(currentIndex_)];
        std::vector<size_t> order(records.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return Compare(records[a], records[b], ix) < 0;
        });
        std::vector<Record> sorted;
        std::vector<int> sortedLines;
        sorted.reserve(records.size());
        for (size_t i = 0; i < order.size(); ++i) {
            sortedLines.push_back(lines[order[i]]);
            if (ix.unique && i > 0 && Compare(sorted.back(), records[order[i]], ix) == 0)
                in.Error(
                    Format("Schlüsselverletzung im Index '%s' (wie Zeile %d)", ix.name,
                           static_cast<long long>(std::min(lines[order[i - 1]], lines[order[i]]))),
                    std::max(lines[order[i - 1]], lines[order[i]]));
            sorted.push_back(std::move(records[order[i]]));
        }
        records = std::move(sorted);
        lines = std::move(sortedLines);
    }
    for (size_t i = 0; i < indexes_.size(); ++i) {
        if (static_cast<int>(i) == currentIndex_ || !indexes_[i].unique) continue;
        std::vector<size_t> order(records.size());
        std::iota(order.begin(), order.end(), size_t{0});
        const IndexDef& ix = indexes_[i];
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return Compare(records[a], records[b], ix) < 0; });
        for (size_t k = 1; k < order.size(); ++k)
            if (Compare(records[order[k - 1]], records[order[k]], ix) == 0)
                in.Error(
                    Format("Schlüsselverletzung im Index '%s' (wie Zeile %d)", ix.name,
                           static_cast<long long>(std::min(lines[order[k - 1]], lines[order[k]]))),
                    std::max(lines[order[k - 1]], lines[order[k]]));
    }
    records_ = std::move(records);
    cur_ = records_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = records_.empty();
    loading_ = false;
    Notify(TableChangeKind::Loaded);
}

}  // namespace platform
