// Short date and time texts into TDateTime, calendar helpers and the 32-bit packed date-time.
#pragma once

#include <cstdint>

#include "platform/DateTime.h"
#include "platform/Text.h"

// Packed local date-time: bits 0-5 minute, 6-10 hour, 11-15 day, 16-19 month, 20-26 year
// modulo 100, 27-29 weekday (0 Sunday), 30-31 zero. All zero is the empty time.
struct S_DATUMZEIT_32BIT {
    uint32_t Value = 0;

    unsigned Minute() const { return Value & 0x3F; }
    unsigned Hour() const { return (Value >> 6) & 0x1F; }
    unsigned Day() const { return (Value >> 11) & 0x1F; }
    unsigned Month() const { return (Value >> 16) & 0x0F; }
    unsigned Year() const { return (Value >> 20) & 0x7F; }
    unsigned WeekDay() const { return (Value >> 27) & 0x07; }
};

// "hh:nn[:ss[:zzz]]" (empty groups skipped), "d.m.yy" / "d.m.yyyy" (two-digit years below 70
// are 20xx), or by length DDMMYYYY, DDMMYY, DDMMYYhhmm, hhmm. Raises EConvertError.
TDateTime Convert(const AnsiString& text);
// 2000 + year; raises EConvertError for an invalid (also the all-zero) value and for a year
// field above 99.
TDateTime Convert(S_DATUMZEIT_32BIT value);
S_DATUMZEIT_32BIT ConvertToDATUMZEIT_32BIT(TDateTime t);
S_DATUMZEIT_32BIT AKT_DATUMZEIT_32BIT();

TDateTime DateOf(TDateTime t);
TDateTime TimeOf(TDateTime t);
TDateTime FirstDayOfMonth(TDateTime t);
TDateTime LastDayOfMonth(TDateTime t);
int DaysOfMonth(TDateTime t);
// The Monday on or before t (time of day kept), and the Sunday after it.
TDateTime FirstDayOfWeek(TDateTime t);
TDateTime LastDayOfWeek(TDateTime t);
// DateOf(t) + offset; 0 when DateOf(t) is 0.
TDateTime BeginOfDay(TDateTime t, TDateTime offset);
// DateOf(t) + 23:59:59.999 + offset, at most 9999-12-31 00:00.
TDateTime EndOfDay(TDateTime t, TDateTime offset);
// Yesterday at 00:00.
TDateTime YesterDay();
// Half up (floor(x + 0.5)); EConvertError when the result is no int.
int Round(long double x);
