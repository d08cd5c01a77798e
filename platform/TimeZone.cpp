#include "platform/TimeZone.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/SharedFile.h"
#include "platform/ThreadOwned.h"
#include "platform/WinError.h"

namespace platform {

namespace {

std::mutex gTestMutex;
std::optional<TimeZoneInformation> gTestZone;
struct ErrorText {
    AnsiString text;
};
AnsiString& LastErrorText() {
    return ThreadOwned<ErrorText, ErrorText>().text;
}

const char* const kNoWholeMinutes = "ein Abstand zu UTC, der keine ganzen Minuten hat,";
const char* const kDefaultRules = "M3.2.0,M11.1.0";  // the C library's rule for "std off dst"

bool Fail(unsigned long code, AnsiString& error, AnsiString text) {
    SetLastError(code);
    error = std::move(text);
    return false;
}

// A POSIX TZ string: std offset [dst [offset] [,start[/time],end[/time]]].
class PosixTz {
  public:
    explicit PosixTz(const AnsiString& text) : s_(text) {}

    bool Parse(TimeZoneInformation& tzi, AnsiString& error) {
        tzi = {};
        long stdOffset = 0, dstOffset = 0;
        bool ok = Name(tzi.StandardName) && Offset(stdOffset, 24);
        bool hasDst = ok && !End();
        if (hasDst) {
            ok = Name(tzi.DaylightName);
            dstOffset = stdOffset - 3600;
            if (ok && !End() && Peek() != ',') ok = Offset(dstOffset, 24);
            if (ok && End()) {
                PosixTz rules(kDefaultRules);
                ok = rules.Rule(tzi.DaylightDate) && rules.Eat(',') && rules.Rule(tzi.StandardDate);
            } else if (ok) {
                ok = Eat(',') && Rule(tzi.DaylightDate) && Eat(',') && Rule(tzi.StandardDate);
            }
        }
        ok = ok && End();
        if (!ok) {
            return Fail(ERROR_INVALID_DATA, error,
                        Format("Zeitzone \"%s\": ungültige TZ-Angabe", s_));
        }
        if (stdOffset % 60 != 0 || dstOffset % 60 != 0) notExpressible_ = kNoWholeMinutes;
        if (!notExpressible_.empty()) {
            return Fail(ERROR_NOT_SUPPORTED, error,
                        Format("Zeitzone \"%s\": %s ist als Windows-Zeitzone nicht darstellbar", s_,
                               notExpressible_));
        }
        tzi.Bias = stdOffset / 60;
        if (hasDst) tzi.DaylightBias = (dstOffset - stdOffset) / 60;
        return true;
    }

  private:
    bool End() const { return i_ >= s_.size(); }
    char Peek() const { return End() ? '\0' : s_[i_]; }
    bool Eat(char c) {
        if (Peek() != c) return false;
        ++i_;
        return true;
    }

    bool Number(long& value, long low, long high) {
        size_t start = i_;
        value = 0;
        while (std::isdigit(static_cast<unsigned char>(Peek())) && i_ - start < 4)
            value = value * 10 + (s_[i_++] - '0');
        return i_ > start && value >= low && value <= high;
    }

    bool Name(AnsiString& name) {
        size_t start = i_;
        if (Eat('<')) {
            while (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '+' ||
                   Peek() == '-')
                ++i_;
            name = s_.substr(start + 1, i_ - start - 1);
            return Eat('>') && name.size() >= 3;
        }
        while (std::isalpha(static_cast<unsigned char>(Peek()))) ++i_;
        name = s_.substr(start, i_ - start);
        return name.size() >= 3;
    }

    // [+|-]hh[:mm[:ss]] in seconds.
    bool Offset(long& seconds, long maxHours) {
        long sign = 1;
        if (Eat('-'))
            sign = -1;
        else
            Eat('+');
        long h = 0, m = 0, sec = 0;
        if (!Number(h, 0, maxHours)) return false;
        if (Eat(':') && (!Number(m, 0, 59) || (Eat(':') && !Number(sec, 0, 59)))) return false;
        seconds = sign * (h * 3600 + m * 60 + sec);
        return true;
    }

    // Mm.w.d[/time]; Jn and n parse but cannot be expressed.
    bool Rule(SystemTime& rule) {
        size_t start = i_;
        long month = 0, week = 0, weekday = 0, day = 0;
        if (Eat('M')) {
            if (!Number(month, 1, 12) || !Eat('.') || !Number(week, 1, 5) || !Eat('.') ||
                !Number(weekday, 0, 6))
                return false;
        } else if (Eat('J') ? Number(day, 1, 365) : Number(day, 0, 365)) {
            NotExpressible(Format("der Tag des Jahres als Umstellungstag (\"%s\")",
                                  s_.substr(start, i_ - start)));
        } else {
            return false;
        }
        long time = 7200;
        size_t timeStart = i_;
        if (Eat('/') && !Offset(time, 167)) return false;
        if (time < 0 || time >= 86400) {
            NotExpressible(
                Format("die Umstellungszeit \"%s\"", s_.substr(timeStart + 1, i_ - timeStart - 1)));
        }
        rule = {};
        rule.wMonth = static_cast<unsigned short>(month);
        rule.wDay = static_cast<unsigned short>(week);
        rule.wDayOfWeek = static_cast<unsigned short>(weekday);
        rule.wHour = static_cast<unsigned short>(time / 3600);
        rule.wMinute = static_cast<unsigned short>(time / 60 % 60);
        rule.wSecond = static_cast<unsigned short>(time % 60);
        return true;
    }

    void NotExpressible(AnsiString reason) {
        if (notExpressible_.empty()) notExpressible_ = std::move(reason);
    }

    const AnsiString s_;
    size_t i_ = 0;
    AnsiString notExpressible_;
};

uint32_t BigEndian32(const std::string& d, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(d[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3]));
}

// One header and data block of a TZif file.
struct TzifBlock {
    static constexpr size_t kHeaderSize = 44;
    char version = 0;
    uint64_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;
    size_t data = 0;  // where the block's data begins
    size_t timeSize = 4;

    bool Read(const std::string& d, size_t at, size_t timeBytes) {
        if (at + kHeaderSize > d.size() || d.compare(at, 4, "TZif") != 0) return false;
        version = d[at + 4];
        uint64_t* counts[] = {&isutcnt, &isstdcnt, &leapcnt, &timecnt, &typecnt, &charcnt};
        for (size_t k = 0; k < 6; ++k) *counts[k] = BigEndian32(d, at + 20 + 4 * k);
        data = at + kHeaderSize;
        timeSize = timeBytes;
        return typecnt > 0 && data + Size() <= d.size();
    }
    uint64_t Size() const {
        return timecnt * (timeSize + 1) + typecnt * 6 + charcnt + leapcnt * (timeSize + 4) +
               isstdcnt + isutcnt;
    }
    // The local time type in force after the last transition (type 0 without transitions).
    bool LastType(const std::string& d, long& utoff, AnsiString& name) const {
        size_t indices = data + timecnt * timeSize;
        unsigned idx = timecnt > 0 ? static_cast<unsigned char>(d[indices + timecnt - 1]) : 0;
        if (idx >= typecnt) return false;
        size_t type = indices + timecnt + idx * 6;
        utoff = static_cast<int32_t>(BigEndian32(d, type));
        size_t chars = indices + timecnt + typecnt * 6;
        size_t desig = static_cast<unsigned char>(d[type + 5]);
        name.clear();
        if (desig < charcnt) {
            name = d.substr(chars + desig, charcnt - desig);
            name = name.substr(0, name.find('\0'));
        }
        return true;
    }
};

TimeZoneInformation Utc() {
    TimeZoneInformation tzi;
    tzi.StandardName = "UTC";
    return tzi;
}

bool IsFile(const AnsiString& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The zone of the C library's local time (see the header).
bool ReadSystemZone(TimeZoneInformation& tzi, AnsiString& error) {
    const char* env = std::getenv("TZ");
    if (env == nullptr) {
        if (!IsFile("/etc/localtime")) {
            tzi = Utc();
            return true;
        }
        return TimeZoneFromFile("/etc/localtime", tzi, error);
    }
    AnsiString tz = env;
    bool fileOnly = !tz.empty() && tz[0] == ':';
    if (fileOnly) tz.erase(0, 1);
    if (tz.empty()) {
        tzi = Utc();
        return true;
    }
    const char* dir = std::getenv("TZDIR");
    AnsiString path =
        tz[0] == '/' ? tz : AnsiString(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + tz;
    if (IsFile(path)) return TimeZoneFromFile(path, tzi, error);
    if (fileOnly)
        return Fail(ERROR_FILE_NOT_FOUND, error, Format("Zeitzone \"%s\" nicht gefunden", tz));
    if (TimeZoneFromPosixString(tz, tzi, error)) return true;
    if (GetLastError() == ERROR_NOT_SUPPORTED) return false;  // valid, but not expressible
    return Fail(
        ERROR_FILE_NOT_FOUND, error,
        Format("Zeitzone \"%s\": weder eine Zeitzonendatei noch eine gültige TZ-Angabe", tz));
}

int YearOfDate(TDateTime t) {
    int y, m, d;
    DecodeDate(t, y, m, d);
    return y;
}

TDateTime ShiftMinutes(TDateTime t, long minutes) {
    return MSecsToDateTime(DateTimeToMSecs(t) + static_cast<int64_t>(minutes) * 60000);
}

// Whether begin ... end runs over the turn of the year.
bool OverTurnOfYear(const TimeZoneInformation& tzi, int year) {
    return RuleTransition(tzi.DaylightDate, year) > RuleTransition(tzi.StandardDate, year);
}

bool InPeriod(bool overTurnOfYear, bool afterBegin, bool beforeEnd) {
    return overTurnOfYear ? afterBegin || beforeEnd : afterBegin && beforeEnd;
}

}  // namespace

bool TimeZoneFromPosixString(const AnsiString& tz, TimeZoneInformation& tzi, AnsiString& error) {
    return PosixTz(tz).Parse(tzi, error);
}

bool TimeZoneFromFile(const AnsiString& path, TimeZoneInformation& tzi, AnsiString& error) {
    std::string d;
    if (!ReadWholeFile(path, d)) {
        unsigned long code = GetLastError();
        return Fail(code, error, Format("Zeitzonendatei \"%s\" nicht lesbar", path));
    }
    auto notTzif = [&] {
        return Fail(ERROR_INVALID_DATA, error,
                    Format("Zeitzonendatei \"%s\" ist keine TZif-Datei", path));
    };
    TzifBlock v1, v2;
    if (!v1.Read(d, 0, 4)) return notTzif();
    const TzifBlock* last = &v1;
    if (v1.version >= '2') {
        if (!v2.Read(d, v1.data + v1.Size(), 8)) return notTzif();
        last = &v2;
        size_t footer = v2.data + v2.Size();
        size_t end =
            footer < d.size() && d[footer] == '\n' ? d.find('\n', footer + 1) : AnsiString::npos;
        if (end == AnsiString::npos) return notTzif();
        AnsiString rule = d.substr(footer + 1, end - footer - 1);
        if (!rule.empty()) {
            if (TimeZoneFromPosixString(rule, tzi, error)) return true;
            error = Format("Zeitzonendatei \"%s\": %s", path, error);
            return false;
        }
    }
    long utoff = 0;
    AnsiString name;
    if (!last->LastType(d, utoff, name)) return notTzif();
    if (utoff % 60 != 0) {
        return Fail(ERROR_NOT_SUPPORTED, error,
                    Format("Zeitzonendatei \"%s\": %s ist als Windows-Zeitzone nicht darstellbar",
                           path, kNoWholeMinutes));
    }
    tzi = {};
    tzi.Bias = -utoff / 60;
    tzi.StandardName = name;
    return true;
}

bool HasDaylightRule(const TimeZoneInformation& tzi) {
    return tzi.StandardDate.wMonth != 0 && tzi.DaylightDate.wMonth != 0;
}

TDateTime RuleTransition(const SystemTime& rule, int year) {
    TDateTime first = EncodeDate(year, rule.wMonth, 1);
    int f = DayOfWeek(first) - 1;
    int w = rule.wDayOfWeek;
    TDateTime day = f > w ? first + 7 - f + w : first + (w - f);
    for (int k = 1; k < rule.wDay; ++k) {
        int y, m, d;
        DecodeDate(day + 7, y, m, d);
        if (m != rule.wMonth) break;
        day += 7;
    }
    TDateTime time = EncodeTime(rule.wHour, rule.wMinute, rule.wSecond, rule.wMilliseconds);
    return day < 0 ? day - time : day + time;
}

bool InDaylightLocal(const TimeZoneInformation& tzi, TDateTime local) {
    int year = YearOfDate(local);
    int64_t t = DateTimeToMSecs(local);
    bool afterBegin = t >= DateTimeToMSecs(RuleTransition(tzi.DaylightDate, year));
    bool beforeEnd = t + 1 < DateTimeToMSecs(RuleTransition(tzi.StandardDate, year));
    return InPeriod(OverTurnOfYear(tzi, year), afterBegin, beforeEnd);
}

bool InDaylightUtc(const TimeZoneInformation& tzi, TDateTime utc) {
    TDateTime standard = ShiftMinutes(utc, -tzi.Bias);
    TDateTime daylight = ShiftMinutes(standard, -tzi.DaylightBias);
    // Both transitions of the year of the standard time: in the last hour of a year the daylight
    // time may already lie in the next one.
    int year = YearOfDate(standard);
    bool afterBegin =
        DateTimeToMSecs(standard) + 1 >= DateTimeToMSecs(RuleTransition(tzi.DaylightDate, year));
    bool beforeEnd =
        DateTimeToMSecs(daylight) + 1 < DateTimeToMSecs(RuleTransition(tzi.StandardDate, year));
    return InPeriod(OverTurnOfYear(tzi, year), afterBegin, beforeEnd);
}

unsigned long GetTimeZoneInformation(TimeZoneInformation& tzi) {
    bool given = false;
    {
        std::lock_guard<std::mutex> lock(gTestMutex);
        if (gTestZone) {
            tzi = *gTestZone;
            given = true;
        }
    }
    AnsiString error;
    if (!given && !ReadSystemZone(tzi, error)) {
        LastErrorText() = error;
        return TIME_ZONE_ID_INVALID;
    }
    if (!HasDaylightRule(tzi)) return TIME_ZONE_ID_UNKNOWN;
    try {
        return InDaylightUtc(tzi, NowUtc()) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
    } catch (const EConvertError& e) {
        SetLastError(ERROR_INVALID_DATA);
        LastErrorText() = Format("Zeitzone \"%s\": %s", tzi.StandardName, e.Message);
        return TIME_ZONE_ID_INVALID;
    }
}

AnsiString TimeZoneErrorText() {
    return LastErrorText();
}

void SetTimeZoneInformationForTesting(std::optional<TimeZoneInformation> tzi) {
    std::lock_guard<std::mutex> lock(gTestMutex);
    gTestZone = std::move(tzi);
}

}  // namespace platform
