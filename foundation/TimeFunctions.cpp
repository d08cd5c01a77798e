#include "foundation/TimeFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/TimeZone.h"
#include "platform/WinError.h"

namespace {

constexpr uint64_t kMSecsPerDayInt = 86400000;
constexpr uint64_t kMaxExactMSecs = uint64_t{1} << 53;  // exact in a double
constexpr int64_t kMaxUnixTime = 2147483647;

TDateTime DaysAndMSecs(uint64_t days, uint64_t msecs) {
    return static_cast<double>(days) + static_cast<double>(msecs) / kMSecsPerDay;
}

// n units of msPerUnit milliseconds: one division while the sum is exact, else whole days
// first.
TDateTime UnitSpan(uint64_t n, uint64_t msPerUnit) {
    if (n < kMaxExactMSecs / msPerUnit) return DaysAndMSecs(0, n * msPerUnit);
    const uint64_t perDay = kMSecsPerDayInt / msPerUnit;
    return DaysAndMSecs(n / perDay, n % perDay * msPerUnit);
}

// t shifted by a signed number of minutes (a bias).
TDateTime ShiftMinutes(TDateTime t, long minutes) {
    return t + static_cast<double>(minutes) / 1440.0;
}

struct DateTimeParts {
    int year, month, day, hour, minute, second, msec;
    explicit DateTimeParts(TDateTime t) {
        DecodeDateTime(t, year, month, day, hour, minute, second, msec);
    }
};

// Raises the reason of the last TIME_ZONE_ID_INVALID.
[[noreturn]] void RaiseZoneError() {
    AnsiString reason = platform::TimeZoneErrorText();
    if (reason.empty()) RaiseLastWin32Error();
    throw EWin32Error(GetLastError(), reason);
}

// The zone record; raises for a zone that cannot be read or expressed.
unsigned long ReadZone(platform::TimeZoneInformation& tzi) {
    unsigned long id = platform::GetTimeZoneInformation(tzi);
    if (id == platform::TIME_ZONE_ID_INVALID) RaiseZoneError();
    return id;
}

void CheckRelative(const platform::SystemTime& rule) {
    if (rule.wYear != 0) throw Exception("Keine relativen Zeitangaben verfügbar");
}

// The transition of one rule of the zone in a year.
TDateTime Transition(platform::SystemTime platform::TimeZoneInformation::*rule, int year) {
    platform::TimeZoneInformation tzi;
    if (ReadZone(tzi) == platform::TIME_ZONE_ID_UNKNOWN)
        throw Exception("Zeitzone nicht feststellbar");
    CheckRelative(tzi.*rule);
    return platform::RuleTransition(tzi.*rule, year);
}

// Whether t (local time, or UTC when utc) lies in daylight saving time of the zone; never in a
// zone without a rule.
bool InDaylight(const platform::TimeZoneInformation& tzi, unsigned long id, TDateTime t, bool utc) {
    if (id == platform::TIME_ZONE_ID_UNKNOWN) return false;
    CheckRelative(tzi.StandardDate);
    CheckRelative(tzi.DaylightDate);
    return utc ? platform::InDaylightUtc(tzi, t) : platform::InDaylightLocal(tzi, t);
}

int InDaylight(TDateTime t, bool utc) {
    platform::TimeZoneInformation tzi;
    unsigned long id = ReadZone(tzi);
    return InDaylight(tzi, id, t, utc) ? 1 : 0;
}

// t (local time, or UTC when utc) converted by the C library's rules of the zone, to the
// millisecond; a local time that a change skips or repeats is taken as mktime takes it.
TDateTime ConvertedByCLibrary(TDateTime t, bool utc) {
    const int64_t unixEpochMs = static_cast<int64_t>(kUnixDateDelta * kMSecsPerDay);
    const int64_t ms = DateTimeToMSecs(t);
    const int64_t rest = (ms % 1000 + 1000) % 1000;
    const int64_t whole = ms - rest;
    const int64_t converted =
        utc ? DateTimeToMSecs(platform::UnixTimeToLocalDateTime((whole - unixEpochMs) / 1000))
            : platform::LocalDateTimeToUnixTime(MSecsToDateTime(whole)) * 1000 + unixEpochMs;
    return MSecsToDateTime(converted + rest);
}

// t (local time, or UTC when utc) converted by the zone record; a zone that the record cannot
// express converts by the C library's rules, a zone that cannot be read raises.
TDateTime Converted(TDateTime t, bool utc) {
    platform::TimeZoneInformation tzi;
    unsigned long id = platform::GetTimeZoneInformation(tzi);
    if (id == platform::TIME_ZONE_ID_INVALID) {
        if (GetLastError() != ERROR_NOT_SUPPORTED) RaiseZoneError();
        return ConvertedByCLibrary(t, utc);
    }
    long offset = tzi.Bias;
    if (id != platform::TIME_ZONE_ID_UNKNOWN)
        offset += InDaylight(tzi, id, t, utc) ? tzi.DaylightBias : tzi.StandardBias;
    return ShiftMinutes(t, utc ? -offset : offset);
}

}  // namespace

TDateTime Hours(unsigned long n) {
    return DaysAndMSecs(n / 24, n % 24 * 3600000);
}
TDateTime Minutes(unsigned long n) {
    return UnitSpan(n, 60000);
}
TDateTime Secondes(unsigned long n) {
    return UnitSpan(n, 1000);
}
TDateTime MilliSecondes(unsigned long n) {
    return UnitSpan(n, 1);
}
TDateTime Days(unsigned long n) {
    return static_cast<double>(n);
}
TDateTime Weeks(unsigned long n) {
    return 7.0 * static_cast<double>(n);
}
TDateTime Months(int n, TDateTime from) {
    return IncMonth(from, n) - from;
}

int YearOf(TDateTime t) {
    return DateTimeParts(t).year;
}
int MonthOf(TDateTime t) {
    return DateTimeParts(t).month;
}
int DayOf(TDateTime t) {
    return DateTimeParts(t).day;
}
unsigned short HoursOf(TDateTime t) {
    return static_cast<unsigned short>(DateTimeParts(t).hour);
}
unsigned short MinutesOf(TDateTime t) {
    return static_cast<unsigned short>(DateTimeParts(t).minute);
}
unsigned short SecondesOf(TDateTime t) {
    return static_cast<unsigned short>(DateTimeParts(t).second);
}
unsigned short MilliSecondesOf(TDateTime t) {
    return static_cast<unsigned short>(DateTimeParts(t).msec);
}
unsigned short CurrentYear() {
    return static_cast<unsigned short>(YearOf(Now()));
}
unsigned short CurrentMonth() {
    return static_cast<unsigned short>(MonthOf(Now()));
}
unsigned short CurrentDay() {
    return static_cast<unsigned short>(DayOf(Now()));
}
unsigned short CurrentHour() {
    return HoursOf(Now());
}
unsigned short CurrentMinute() {
    return MinutesOf(Now());
}
int WOCHENTAG() {
    return DayOfWeek(Now()) - 1;
}

TDateTime CutTime(TDateTime t) {
    return std::trunc(t);
}
TDateTime CutDate(TDateTime t) {
    return std::fabs(t - std::trunc(t));
}

TDateTime CutSecondes(TDateTime t) {
    TDateTime whole = std::trunc(t);
    int64_t ms = std::llround(std::fabs(t - whole) * kMSecsPerDay);
    TDateTime time = static_cast<double>(ms - ms % 60000) / kMSecsPerDay;
    return t < 0 ? whole - time : whole + time;
}

int TTimePartWatch::Changed(TDateTime now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
        started_ = true;
        remembered_ = now;
    }
    if (part_(now) == part_(remembered_)) return 0;
    remembered_ = now;
    return 1;
}

int ANewHour() {
    static TTimePartWatch watch([](TDateTime t) { return static_cast<int>(HoursOf(t)); });
    return watch.Changed(Now());
}

int ANewDay() {
    static TTimePartWatch watch(DayOf);
    return watch.Changed(Now());
}

TDateTime UnixTimeToTDateTime(unsigned long seconds) {
    if (seconds > static_cast<unsigned long>(kMaxUnixTime))
        throw EConvertError("ungültiger Wert für Unix-Time");
    const unsigned long rest = seconds % 86400;
    return kUnixDateDelta + static_cast<double>(seconds / 86400) +
           EncodeTime(static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                      static_cast<int>(rest % 60), 0);
}

unsigned long TDateTimeToUnixTime(TDateTime t) {
    if (!(t >= kUnixDateDelta)) return 0;
    if (t >= kUnixDateDelta + static_cast<double>(kMaxUnixTime + 1) / 86400.0) return kMaxUnixTime;
    int64_t seconds = DateTimeToMSecs(t) / 1000 - static_cast<int64_t>(kUnixDateDelta) * 86400;
    return static_cast<unsigned long>(std::clamp<int64_t>(seconds, 0, kMaxUnixTime));
}

TDateTime DayLightSavingBegins(int year) {
    return Transition(&platform::TimeZoneInformation::DaylightDate, year);
}

TDateTime DayLightSavingEnds(int year) {
    return Transition(&platform::TimeZoneInformation::StandardDate, year);
}

int InDayLightSavingLocalTime(TDateTime local) {
    return InDaylight(local, false);
}
int InDayLightSavingZuluTime(TDateTime utc) {
    return InDaylight(utc, true);
}

TDateTime ZuluTime(TDateTime local) {
    return Converted(local, false);
}
TDateTime LocalTime(TDateTime utc) {
    return Converted(utc, true);
}
TDateTime NowZuluTime() {
    return NowUtc();
}
