#include "platform/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/StringTable.h"

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Whole days and milliseconds of the day, as the class library splits a TDateTime.
void Split(TDateTime dt, int64_t& days, int64_t& msOfDay) {
    double whole = std::trunc(dt);
    double frac = std::fabs(dt - whole);
    days = static_cast<int64_t>(whole);
    msOfDay = static_cast<int64_t>(std::llround(frac * kMSecsPerDay));
    if (msOfDay >= static_cast<int64_t>(kMSecsPerDay)) {
        msOfDay -= static_cast<int64_t>(kMSecsPerDay);
        days += dt < 0 ? -1 : 1;
    }
}

const char* const kShortDay[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
const char* const kLongDay[] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                "Donnerstag", "Freitag", "Samstag"};
const char* const kShortMonth[] = {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun",
                                   "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
const char* const kLongMonth[] = {"Januar",    "Februar", "März",     "April",
                                  "Mai",       "Juni",    "Juli",     "August",
                                  "September", "Oktober", "November", "Dezember"};

}  // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInAMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInAMonth(year, month))
        return false;
    result = static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + 25569);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        msec < 0 || msec > 999)
        return false;
    result = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError(LoadStr(74439));
    return r;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime r;
    if (!TryEncodeTime(hour, minute, second, msec, r)) throw EConvertError(LoadStr(74440));
    return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    TDateTime d = EncodeDate(year, month, day);
    TDateTime t = EncodeTime(hour, minute, second, msec);
    return d < 0 ? d - t : d + t;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    int64_t days, ms;
    Split(dt, days, ms);
    CivilFromDays(days - 25569, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec) {
    int64_t days, ms;
    Split(dt, days, ms);
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec) {
    DecodeDate(dt, year, month, day);
    DecodeTime(dt, hour, minute, second, msec);
}

TDateTime Now() {
    const int64_t utcMs = platform::CurrentClock().UtcMs();
    std::time_t t = static_cast<std::time_t>(utcMs / 1000);
    int ms = static_cast<int>(utcMs % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec, ms < 0 ? 0 : ms);
}

TDateTime NowUtc() {
    return MSecsToDateTime(platform::CurrentClock().UtcMs() +
                           static_cast<int64_t>(kUnixDateDelta * kMSecsPerDay));
}

TDateTime Date() {
    return std::trunc(Now());
}
TDateTime Time() {
    TDateTime n = Now();
    return n - std::trunc(n);
}

int DayOfWeek(TDateTime dt) {
    int64_t days, ms;
    Split(dt, days, ms);
    // 1899-12-30 was a Saturday.
    int64_t w = (days - 1) % 7;
    if (w < 0) w += 7;
    return static_cast<int>(w) + 1;
}

TDateTime IncMonth(TDateTime dt, int months) {
    int y, m, d;
    DecodeDate(dt, y, m, d);
    int total = y * 12 + (m - 1) + months;
    y = total / 12;
    m = total % 12 + 1;
    if (d > DaysInAMonth(y, m)) d = DaysInAMonth(y, m);
    TDateTime date = EncodeDate(y, m, d);
    double time = std::fabs(dt - std::trunc(dt));
    return date < 0 ? date - time : date + time;
}

std::vector<TDateTimeFormatPart> ParseDateTimeFormat(const AnsiString& format) {
    static const AnsiString kLetters = "ymdhnszc";
    std::vector<TDateTimeFormatPart> parts;
    size_t i = 0;
    bool lastWasHour = false;
    while (i < format.size()) {
        const char c = format[i];
        const char lc = static_cast<char>(c | 0x20);
        TDateTimeFormatPart part;
        if (c == '\'' || c == '"') {
            size_t end = format.find(c, i + 1);
            if (end == AnsiString::npos) end = format.size();
            part.Text = format.substr(i + 1, end - i - 1);
            i = end + 1;
            parts.push_back(std::move(part));
            continue;  // keeps the hour context
        }
        bool keepsHour = false;
        if (lc != 0 && kLetters.find(lc) != AnsiString::npos) {
            int n = 1;
            if (lc != 'c')
                while (i + n < format.size() && (format[i + n] | 0x20) == lc) ++n;
            part.Specifier = lc;
            part.Count = n;
            part.Minute = lc == 'm' && lastWasHour && n <= 2;
            i += static_cast<size_t>(n);
            keepsHour = lc == 'h';
            if (keepsHour) lastWasHour = true;
        } else if (c == '/') {
            part.Specifier = '/';
            ++i;
        } else {
            part.Text = AnsiString(1, c);
            ++i;
            keepsHour = c == ':' || c == ' ';  // "hh:mm" keeps the hour context
        }
        parts.push_back(std::move(part));
        if (!keepsHour) lastWasHour = false;
    }
    return parts;
}

AnsiString FormatDateTime(const AnsiString& format, TDateTime dt) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
    AnsiString out;
    for (const TDateTimeFormatPart& p : ParseDateTimeFormat(format)) {
        const int n = p.Count;
        switch (p.Specifier) {
            case 'y':
                out += n <= 2 ? Format("%.2d", y % 100) : Format("%.4d", y);
                break;
            case 'm':
                if (p.Minute)
                    out += n == 1 ? Format("%d", mi) : Format("%.2d", mi);
                else
                    out += n == 1   ? Format("%d", mo)
                           : n == 2 ? Format("%.2d", mo)
                           : n == 3 ? AnsiString(kShortMonth[mo - 1])
                                    : AnsiString(kLongMonth[mo - 1]);
                break;
            case 'd': {
                const int w = DayOfWeek(dt) - 1;
                out += n == 1   ? Format("%d", d)
                       : n == 2 ? Format("%.2d", d)
                       : n == 3 ? AnsiString(kShortDay[w])
                       : n == 4 ? AnsiString(kLongDay[w])
                       : n == 5 ? DateToStr(dt)
                                : FormatDateTime("dddd, d. mmmm yyyy", dt);
                break;
            }
            case 'h':
                out += n == 1 ? Format("%d", h) : Format("%.2d", h);
                break;
            case 'n':
                out += n == 1 ? Format("%d", mi) : Format("%.2d", mi);
                break;
            case 's':
                out += n == 1 ? Format("%d", s) : Format("%.2d", s);
                break;
            case 'z':
                out += n == 1 ? Format("%d", ms) : Format("%.3d", ms);
                break;
            case 'c':
                out += DateTimeToStr(dt);
                break;
            case '/':
                out += '.';
                break;
            default:
                out += p.Text;
        }
    }
    return out;
}

AnsiString DateToStr(TDateTime dt) {
    return FormatDateTime("dd.mm.yyyy", dt);
}
AnsiString TimeToStr(TDateTime dt) {
    return FormatDateTime("hh:nn:ss", dt);
}
AnsiString DateTimeToStr(TDateTime dt) {
    int h, m, s, ms;
    DecodeTime(dt, h, m, s, ms);
    if (h == 0 && m == 0 && s == 0 && ms == 0) return DateToStr(dt);
    return DateToStr(dt) + " " + TimeToStr(dt);
}

int64_t DateTimeToMSecs(TDateTime dt) {
    return std::llround(dt * kMSecsPerDay);
}

TDateTime MSecsToDateTime(int64_t msecs) {
    return static_cast<double>(msecs) / kMSecsPerDay;
}
