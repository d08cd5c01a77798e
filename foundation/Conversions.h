// Packed date records, hexadecimal and BCD texts and buffers, the 48-bit integer, and a few
// number conversions. "ULONG" is 32 bits. Failures raise EConvertError (the HEXTo... readers
// Exception) with the texts of the system.
#pragma once

#include <cstdint>

#include "platform/DateTime.h"
#include "platform/Text.h"
#include "platform/TimeZone.h"
#include "platform/VarTypes.h"

namespace platform {
class Variant;
}

// A date: day 1..31, month 1..12, four-digit year.
struct S_DDATUM {
    signed char Tag;
    signed char Monat;
    unsigned short Jahr;
};

// A date and the time of day as hour * 100 + minute.
struct S_DDATUMZEIT {
    S_DDATUM Datum;
    unsigned short Zeit;
};

// The date as the decimal number DDMMYY and the time as hour * 100 + minute.
struct S_DATZEIT {
    uint32_t Datum;
    unsigned short Zeit;
};

// A 48-bit integer: six bytes, least significant first. Bit 47 is the sign for decimal text.
#pragma pack(push, 1)
struct INT48 {
    uint32_t Low;
    uint16_t High;
};
#pragma pack(pop)

// Two-digit years: 00..30 are 2000..2030, 31..99 are 1931..1999.
S_DDATUM AKT_DDATUM();
unsigned short AKT_ZEIT();
S_DDATUMZEIT AKT_DDATUMZEIT();
// day * 10000 + month * 100 + year mod 100.
int DDATUM_TO_DATUM(S_DDATUM* date);
TDateTime Convert(const S_DDATUMZEIT& value);
// Time of day on day 0.
TDateTime Convert(const unsigned short& time);
// A date given as DDMMYY.
TDateTime Convert(unsigned long ddmmyy);
TDateTime Convert(S_DATZEIT value);
TDateTime Convert(S_DDATUM value);
// The weekday is ignored.
TDateTime Convert(const platform::SystemTime& value);
S_DDATUM Convert(const TDateTime& value);
unsigned short ConvertToZEIT(const TDateTime& value);
// Seconds and milliseconds are dropped.
S_DDATUMZEIT ConvertToDDATUMZEIT(TDateTime value);
// The UTC calendar date and time of a Unix time (EConvertError from 2147483648 on).
void UnixTime_To_DDATUMZEIT(unsigned long seconds, S_DDATUMZEIT* out);

// Two hexadecimal digits a byte, the first pair in the first byte (lower-case digits accepted).
void HEXToPackedHEX(const AnsiString& hex, void* buffer, unsigned long size);
AnsiString PackedHEXToHEX(const void* data, unsigned long count);
// The value big-endian in size bytes (BCD: its decimal digits, two a byte), leading zeros.
void ULONGToPackedHEX(uint32_t value, char* buffer, int size);
void ULONGToPackedBCD(uint32_t value, char* buffer, int size);
// The bytes of the text in memory order (the first digit pair is the least significant byte).
uint32_t HEXBINToULONG(const AnsiString& hex);
INT48 HEXToINT48(const AnsiString& hex);
// One hexadecimal number from the start of the text: blanks skipped, at most 2, 4 or 8 digits,
// up to the first other character; no digit raises Exception.
unsigned char HEXToBYTE(const AnsiString& hex);
unsigned short HEXToUSHORT(const AnsiString& hex);
uint32_t HEXToULONG(const AnsiString& hex);
// Decimal digits only; no digit, or a number beyond 32 bits, raises.
uint32_t BCDToULONG(const AnsiString& digits);
// Ten digits with leading zeros.
AnsiString ULONGToBCD(uint32_t value);
uint32_t PackedBCDToULONG(const void* data, unsigned long count);
uint32_t PackedHEXToULONG(const void* data, unsigned long count);

AnsiString BYTEToHEX(unsigned char value);
AnsiString USHORTToHEX(unsigned short value);
AnsiString ULONGToHEX(uint32_t value);
// Exactly 2, 4 or 8 characters into the buffer, no terminating zero; a smaller size raises
// before anything is written.
void BYTEToHEX(unsigned char value, char* buffer, unsigned short size);
void USHORTToHEX(unsigned short value, char* buffer, unsigned short size);
void ULONGToHEX(uint32_t value, char* buffer, unsigned short size);

void SET_NULL(INT48* value);
// The signed value right-aligned in 16 characters.
AnsiString Convert(INT48 value);
double ToDouble(INT48 value);
// Halves upward: floor(x * 10^digits + 0.5) / 10^digits.
long double Round(long double x, unsigned char digits);
// Rounded to a whole number; below 0 or beyond 4294967295 raises.
uint32_t ToULONG(double x);
// Raises EConvertError "Wert kann nicht konvertiert werden" when value cannot be cast to the
// variant type (platform/VarTypes.h) as the class library casts: Null only to varEmpty and
// varNull; numbers within the type's range (floating-point values rounded half to even for
// whole-number types); texts as whole or decimal numbers with the decimal comma, "True" or
// "False" for varBoolean, a date "d.m.yyyy[ hh:nn[:ss]]" or a time for varDate; anything to
// a text. An unknown type code cannot be cast to.
void ValidateType(const platform::Variant& value, int varType);
