#include "foundation/DateParser.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/TimeFunctions.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/StringTable.h"

namespace {

[[noreturn]] void InvalidFormat(const AnsiString& text) {
    throw EConvertError(Format(LoadStr(74437), text));
}

bool OnlyChars(const AnsiString& text, const char* allowed) {
    for (char c : text)
        if (!(c >= '0' && c <= '9') && !std::strchr(allowed, c)) return false;
    return true;
}

std::vector<AnsiString> Split(const AnsiString& text, char delimiter, bool skipEmpty) {
    std::vector<AnsiString> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(delimiter, start);
        AnsiString part =
            text.substr(start, end == AnsiString::npos ? AnsiString::npos : end - start);
        if (!part.empty() || !skipEmpty) parts.push_back(part);
        if (end == AnsiString::npos) break;
        start = end + 1;
    }
    return parts;
}

int TwoDigitYear(int value) {
    return value < 70 ? 2000 + value : 1900 + value;
}

int Digits(const AnsiString& text, size_t from, size_t count) {
    return StrToInt(text.substr(from - 1, count));
}

}  // namespace

TDateTime Convert(const AnsiString& text) {
    bool colon = text.find(':') != AnsiString::npos;
    bool dot = text.find('.') != AnsiString::npos;
    bool slash = text.find('/') != AnsiString::npos;
    if (colon && !dot && !slash) {
        if (!OnlyChars(text, ": ")) InvalidFormat(text);
        std::vector<AnsiString> parts = Split(text, ':', true);
        parts.resize(std::max<size_t>(parts.size(), 4));
        int hour = StrToInt(parts[0]);
        int minute = StrToInt(parts[1]);
        int second = parts[2].empty() ? 0 : StrToInt(parts[2]);
        int msec = parts[3].empty() ? 0 : StrToInt(parts[3]);
        return EncodeTime(hour, minute, second, msec);
    }
    if (dot && !colon && !slash) {
        if (!OnlyChars(text, ".")) InvalidFormat(text);
        std::vector<AnsiString> parts = Split(text, '.', false);
        if (parts.size() != 3) InvalidFormat(text);
        int day = StrToInt(parts[0]);
        int month = StrToInt(parts[1]);
        int year;
        if (parts[2].size() == 2)
            year = TwoDigitYear(StrToInt(parts[2]));
        else if (parts[2].size() == 4)
            year = StrToInt(parts[2]);
        else
            InvalidFormat(text);
        return EncodeDate(year, month, day);
    }
    switch (text.size()) {
        case 8:
        case 6:
        case 10: {
            int year = text.size() == 8 ? Digits(text, 5, 4) : TwoDigitYear(Digits(text, 5, 2));
            int month = Digits(text, 3, 2);
            int day = Digits(text, 1, 2);
            TDateTime date = EncodeDate(year, month, day);
            if (text.size() != 10) return date;
            int hour = Digits(text, 7, 2);
            int minute = Digits(text, 9, 2);
            return date + EncodeTime(hour, minute, 0, 0);
        }
        case 4: {
            int hour = Digits(text, 1, 2);
            int minute = Digits(text, 3, 2);
            return EncodeTime(hour, minute, 0, 0);
        }
        default:
            throw EConvertError(LoadStr(74438));
    }
}

TDateTime Convert(S_DATUMZEIT_32BIT value) {
    // The year field holds 0 to 99; a larger one (the field has room up to 127) would leave
    // 2000-2099.
    if (value.Year() > 99) throw EConvertError("Ungültiges Argument zum Codieren des Datums");
    return EncodeDate(2000 + static_cast<int>(value.Year()), static_cast<int>(value.Month()),
                      static_cast<int>(value.Day())) +
           EncodeTime(static_cast<int>(value.Hour()), static_cast<int>(value.Minute()), 0, 0);
}

S_DATUMZEIT_32BIT ConvertToDATUMZEIT_32BIT(TDateTime t) {
    S_DATUMZEIT_32BIT packed;
    if (t == 0) return packed;
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(t, year, month, day, hour, minute, second, msec);
    uint32_t weekDay = static_cast<uint32_t>(DayOfWeek(t) - 1);
    packed.Value = static_cast<uint32_t>(minute) | static_cast<uint32_t>(hour) << 6 |
                   static_cast<uint32_t>(day) << 11 | static_cast<uint32_t>(month) << 16 |
                   static_cast<uint32_t>(year % 100) << 20 | weekDay << 27;
    return packed;
}

S_DATUMZEIT_32BIT AKT_DATUMZEIT_32BIT() {
    return ConvertToDATUMZEIT_32BIT(Now());
}

TDateTime DateOf(TDateTime t) {
    return CutTime(t);
}

TDateTime TimeOf(TDateTime t) {
    return CutDate(t);
}

TDateTime FirstDayOfMonth(TDateTime t) {
    int year, month, day;
    DecodeDate(t, year, month, day);
    return EncodeDate(year, month, 1);
}

TDateTime LastDayOfMonth(TDateTime t) {
    int year, month, day;
    DecodeDate(t, year, month, day);
    return EncodeDate(year, month, DaysInAMonth(year, month));
}

int DaysOfMonth(TDateTime t) {
    int year, month, day;
    DecodeDate(t, year, month, day);
    return DaysInAMonth(year, month);
}

TDateTime FirstDayOfWeek(TDateTime t) {
    int day = DayOfWeek(t);
    return day == 1 ? t - 6 : t - (day - 2);
}

TDateTime LastDayOfWeek(TDateTime t) {
    return FirstDayOfWeek(t) + 6;
}

TDateTime BeginOfDay(TDateTime t, TDateTime offset) {
    TDateTime date = DateOf(t);
    return date == 0 ? 0 : date + offset;
}

TDateTime EndOfDay(TDateTime t, TDateTime offset) {
    static const TDateTime kLast = EncodeDate(9999, 12, 31);
    TDateTime end = DateOf(t) + EncodeTime(23, 59, 59, 999) + offset;
    return end > kLast ? kLast : end;
}

TDateTime YesterDay() {
    return BeginOfDay(Now() - 1, 0);
}

int Round(long double x) {
    long double r = std::floor(x + 0.5L);
    if (!(r >= std::numeric_limits<int>::min() && r <= std::numeric_limits<int>::max()))
        throw EConvertError(Format(LoadStr(74403), FloatToStr(static_cast<double>(x))));
    return static_cast<int>(r);
}
