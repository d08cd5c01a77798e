// TDateTime of the class library: days since 1899-12-30 00:00 as a double, the time of day as
// the fraction. Before that day the whole part counts back and the fraction is still the time
// of day (-1.25 is 1899-12-29 06:00).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Text.h"

using TDateTime = double;

constexpr double kMSecsPerDay = 86400000.0;
constexpr double kUnixDateDelta = 25569.0;  // 1970-01-01

// Raise EConvertError for values outside the calendar (year 1..9999, hours 0..23 ...).
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);

TDateTime Now();     // local time
TDateTime NowUtc();  // UTC, from the platform clock, in every zone
TDateTime Date();    // today, 00:00
TDateTime Time();    // time of day
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime dt);
bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);
TDateTime IncMonth(TDateTime dt, int months);

// Specifiers: d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz c / : 'text' "text".
AnsiString FormatDateTime(const AnsiString& format, TDateTime dt);
// One part of such a format, as FormatDateTime reads it: a specifier (letters without regard to
// case) or a literal text.
struct TDateTimeFormatPart {
    char Specifier = 0;   // 'y' 'm' 'd' 'h' 'n' 's' 'z' 'c' or '/' (the date separator); 0: Text
    int Count = 1;        // how often the letter stands ("c" and "/" once each)
    bool Minute = false;  // an "m" or "mm" right after an hour (blanks and colons between)
    AnsiString Text;      // a literal character, or a quoted text without its quotes
};
std::vector<TDateTimeFormatPart> ParseDateTimeFormat(const AnsiString& format);
AnsiString DateToStr(TDateTime dt);      // dd.mm.yyyy
AnsiString TimeToStr(TDateTime dt);      // hh:nn:ss
AnsiString DateTimeToStr(TDateTime dt);  // dd.mm.yyyy hh:nn:ss (no time part when it is 00:00:00)

// Milliseconds since the epoch of TDateTime, rounded; for exact comparisons.
int64_t DateTimeToMSecs(TDateTime dt);
TDateTime MSecsToDateTime(int64_t msecs);
