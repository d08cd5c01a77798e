// The Windows time-zone record, read from the system's zone.
//
// The zone is the one the C library uses for local time: TZ when it is set (":name", a zone
// name below $TZDIR or /usr/share/zoneinfo, an absolute path of a zone file, or a POSIX TZ
// string such as "CET-1CEST,M3.5.0,M10.5.0/3"; an empty TZ is UTC), else the zone file behind
// /etc/localtime (UTC when there is none). A zone file gives its rule by the POSIX TZ string at
// its end (TZif version 2 and later); without one, the offset in force after the last
// transition is taken as a zone without daylight saving.
//
// A Windows rule is "week w (5 = last) of weekday d in month m at a time of day". POSIX rules
// that it cannot express make the query answer TIME_ZONE_ID_INVALID with a text that names the
// reason (TimeZoneErrorText): day forms "Jn" and "n" (a day of the year), transition times
// outside 0:00 to 23:59:59 (e.g. "M3.5.0/-1", "M3.4.4/26") and offsets that are not whole
// minutes. Guessing another rule would set clocks wrong by an hour; failing says so instead.
#pragma once

#include <optional>

#include "platform/DateTime.h"
#include "platform/Text.h"

namespace platform {

// A transition rule (or a date): wDay is the week of the month 1 to 5 (5 = the last) and
// wYear 0 for a rule that repeats every year.
struct SystemTime {
    unsigned short wYear = 0;
    unsigned short wMonth = 0;
    unsigned short wDayOfWeek = 0;  // 0 = Sunday
    unsigned short wDay = 0;
    unsigned short wHour = 0;
    unsigned short wMinute = 0;
    unsigned short wSecond = 0;
    unsigned short wMilliseconds = 0;
};

struct TimeZoneInformation {
    long Bias = 0;  // minutes: UTC = local standard time + Bias
    AnsiString StandardName;
    SystemTime StandardDate;  // start of standard time, in local daylight time; wMonth 0: no rule
    long StandardBias = 0;
    AnsiString DaylightName;
    SystemTime DaylightDate;  // start of daylight time, in local standard time; wMonth 0: no rule
    long DaylightBias = 0;
};

enum : unsigned long {
    TIME_ZONE_ID_UNKNOWN = 0,  // the zone has no daylight-saving rule
    TIME_ZONE_ID_STANDARD = 1,
    TIME_ZONE_ID_DAYLIGHT = 2,
    TIME_ZONE_ID_INVALID = 0xFFFFFFFF,
};

// Fills tzi with the zone in force and tells whether it is now in standard or daylight time.
// TIME_ZONE_ID_INVALID: the zone cannot be read or not expressed; GetLastError() gives the error
// number (ERROR_NOT_SUPPORTED: a valid zone that the record cannot express) and
// TimeZoneErrorText() the reason.
unsigned long GetTimeZoneInformation(TimeZoneInformation& tzi);
// The reason of this thread's last TIME_ZONE_ID_INVALID.
AnsiString TimeZoneErrorText();

// Tests: the record that GetTimeZoneInformation gives from now on; nullopt: the system's again.
void SetTimeZoneInformationForTesting(std::optional<TimeZoneInformation> tzi);

// Parses a POSIX TZ string; false with the reason in error.
bool TimeZoneFromPosixString(const AnsiString& tz, TimeZoneInformation& tzi, AnsiString& error);
// Reads a TZif zone file; false with the reason in error (GetLastError set).
bool TimeZoneFromFile(const AnsiString& path, TimeZoneInformation& tzi, AnsiString& error);

// Whether the record has a daylight-saving rule (both dates given).
bool HasDaylightRule(const TimeZoneInformation& tzi);
// The local date and time at which a repeating rule applies in the given year: the rule's
// weekday in week wDay of its month (5 = the last), at its time of day. Raises EConvertError for
// a year or rule outside the calendar.
TDateTime RuleTransition(const SystemTime& rule, int year);
// Whether a local time t lies in daylight saving time of its year: t >= begin and
// t + 1 ms < end; when the daylight date comes later in the year than the standard date (the
// period runs over the turn of the year), t >= begin or t + 1 ms < end.
bool InDaylightLocal(const TimeZoneInformation& tzi, TDateTime local);
// Whether a UTC moment u lies in daylight saving time: with s = u - Bias (local standard time)
// and d = s - DaylightBias (local daylight time), s + 1 ms >= begin and d + 1 ms < end (or
// either, over the turn of the year), both transitions of s's year.
bool InDaylightUtc(const TimeZoneInformation& tzi, TDateTime utc);

}  // namespace platform
