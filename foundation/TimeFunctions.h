// Time spans, parts of date-times, Unix time, and local time / UTC by the zone's daylight-saving
// rules. Spans are TDateTime differences in days.
#pragma once

#include <mutex>

#include "platform/DateTime.h"

// Spans. Computed in 64 bits, so no count wraps (Minutes(2147483647) is 1491308 days and more).
TDateTime Hours(unsigned long n);
TDateTime Minutes(unsigned long n);
TDateTime Secondes(unsigned long n);
TDateTime MilliSecondes(unsigned long n);
TDateTime Days(unsigned long n);
TDateTime Weeks(unsigned long n);
// The days from `from` to the same day n months later (day cut to the target month's length).
TDateTime Months(int n, TDateTime from);

int YearOf(TDateTime t);
int MonthOf(TDateTime t);
int DayOf(TDateTime t);
unsigned short HoursOf(TDateTime t);
unsigned short MinutesOf(TDateTime t);
unsigned short SecondesOf(TDateTime t);
unsigned short MilliSecondesOf(TDateTime t);
unsigned short CurrentYear();
unsigned short CurrentMonth();
unsigned short CurrentDay();
unsigned short CurrentHour();
unsigned short CurrentMinute();
// Weekday of today, 0 = Sunday ... 6 = Saturday.
int WOCHENTAG();
// The date alone, at 00:00.
TDateTime CutTime(TDateTime t);
// The time of day alone, on day 0.
TDateTime CutDate(TDateTime t);
// Whole days plus hours and minutes; seconds and milliseconds dropped.
TDateTime CutSecondes(TDateTime t);

// Remembers one time (the first one it sees) and tells whether a part of a later time differs
// from it; then that time is remembered. Safe across threads.
class TTimePartWatch {
  public:
    using Part = int (*)(TDateTime);
    explicit TTimePartWatch(Part part) : part_(part) {}
    // 1 when part(now) differs from the part of the remembered time, else 0 (also the first time).
    int Changed(TDateTime now);

  private:
    Part part_;
    std::mutex mutex_;
    bool started_ = false;
    TDateTime remembered_ = 0;
};

// 1 when the current hour (day of the month) differs from that of the time remembered
// process-wide, which then becomes the current time; else 0. The first call gives 0.
int ANewHour();
int ANewDay();

// Seconds since 1970-01-01 00:00:00, as UTC calendar time (no zone applied). Raises
// EConvertError "ungültiger Wert für Unix-Time" for 2147483648 and more.
TDateTime UnixTimeToTDateTime(unsigned long seconds);
// Whole seconds since 1970-01-01 00:00:00 of a UTC time; milliseconds are ignored. Times before
// 1970 give 0, times after 2038-01-19 03:14:07 give 2147483647 (the largest that converts back).
unsigned long TDateTimeToUnixTime(TDateTime t);

// Local standard time at which daylight saving time begins in the year; local daylight time at
// which it ends. Raise "Zeitzone nicht feststellbar" for a zone without a daylight-saving rule
// and "Keine relativen Zeitangaben verfügbar" for a rule of a fixed year; a zone that cannot be
// read raises EWin32Error with the reason.
TDateTime DayLightSavingBegins(int year);
TDateTime DayLightSavingEnds(int year);
// 1 when the time lies in daylight saving time, also when the period runs over the turn of the
// year; 0 in a zone without a daylight-saving rule.
int InDayLightSavingLocalTime(TDateTime local);
int InDayLightSavingZuluTime(TDateTime utc);
// Local time <-> UTC by the zone record; a zone without a daylight-saving rule converts by its
// bias alone, a zone whose rules the record cannot express by the C library's rules. A zone
// that cannot be read raises EWin32Error with the reason.
TDateTime ZuluTime(TDateTime local);
TDateTime LocalTime(TDateTime utc);
// The current UTC time, from the clock: it needs no zone and never raises.
TDateTime NowZuluTime();
