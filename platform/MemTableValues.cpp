#include "platform/internal/MemTableValues.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/Format.h"
#include "platform/StringTable.h"

namespace platform::internal {
namespace {

// 0001-01-01 and 9999-12-31 23:59:59.999 as TDateTime.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;

[[noreturn]] void BadValue(const AnsiString& text, const AnsiString& field) {
    throw EConvertError(Format(LoadStr(74401), text, field));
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

}  // namespace

[[noreturn]] void Fail(const AnsiString& message) {
    throw EMemTableError(message);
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

AnsiString BoolText(bool v, const AnsiString& displayValues) {
    size_t semi = displayValues.find(';');
    if (semi == AnsiString::npos) return v ? "True" : "False";
    return v ? displayValues.substr(0, semi) : displayValues.substr(semi + 1);
}

AnsiString CutChars(const AnsiString& s, int chars) {
    if (chars <= 0) return s;
    size_t i = 0;
    for (int n = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == chars) break;
    }
    return i < s.size() ? s.substr(0, i) : s;
}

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
                throw EConvertError(Format(LoadStr(kRangeText), n, fieldName, lo, hi));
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
}  // namespace platform::internal
