#include "foundation/Conversions.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <variant>

#include "foundation/DateParser.h"
#include "foundation/TimeFunctions.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/MemTable.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int TwoDigitYear(int yy) {
    return yy <= 30 ? 2000 + yy : 1900 + yy;
}

// Digits of the text to twice size digits, with leading zeros, into the buffer.
void PackDigits(AnsiString digits, char* buffer, int size, const char* name) {
    if (digits.size() % 2) digits = "0" + digits;
    if (size < 0 || 2 * static_cast<size_t>(size) < digits.size())
        throw EConvertError(Format("%s - Zielpuffer zu klein, benötigt >%d<", name,
                                   static_cast<int>(digits.size() / 2)));
    digits.insert(0, 2 * static_cast<size_t>(size) - digits.size(), '0');
    HEXToPackedHEX(digits, buffer, static_cast<unsigned long>(size));
}

// Reads at most maxDigits hexadecimal digits after leading white space.
uint32_t ScanHex(const AnsiString& hex, int maxDigits, const char* message) {
    size_t i = 0;
    while (i < hex.size() && std::isspace(static_cast<unsigned char>(hex[i]))) ++i;
    uint32_t value = 0;
    int digits = 0;
    for (; i < hex.size() && digits < maxDigits; ++i, ++digits) {
        int d = HexValue(hex[i]);
        if (d < 0) break;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    if (digits == 0) throw Exception(Format(message, hex));
    return value;
}

void HexIntoBuffer(const AnsiString& text, char* buffer, unsigned short size, size_t width,
                   const char* message, uint32_t value) {
    if (size < width) throw EConvertError(Format(message, value));
    std::memcpy(buffer, text.data(), width);
}

constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;

uint64_t Bits(INT48 v) {
    return (uint64_t{v.High} << 32 | v.Low) & kMask48;
}

// ---- variant casts ----

std::optional<double> NumberOfText(const AnsiString& text) {
    AnsiString t = Trim(text);
    if (!t.empty() && t.front() == '+') t.erase(0, 1);
    if (t.empty() || t.find('.') != AnsiString::npos) return std::nullopt;
    for (char& c : t)
        if (c == ',') c = '.';
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// "d.m.yyyy", "hh:nn[:ss]" or both, separated by a blank.
std::optional<double> DateOfText(const AnsiString& text) {
    const AnsiString t = Trim(text);
    const size_t blank = t.find(' ');
    try {
        if (blank == AnsiString::npos) return Convert(t);
        const AnsiString date = t.substr(0, blank), time = Trim(t.substr(blank + 1));
        if (date.find('.') == AnsiString::npos || time.find(':') == AnsiString::npos)
            return std::nullopt;
        return Convert(date) + Convert(time);
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// The value as a number (true is -1, as the class library counts), when it is one.
std::optional<double> NumberOf(const platform::Variant& value, bool asDate) {
    return std::visit(
        [&](const auto& v) -> std::optional<double> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return std::nullopt;
            else if constexpr (std::is_same_v<T, bool>)
                return v ? -1.0 : 0.0;
            else if constexpr (std::is_same_v<T, AnsiString>) {
                auto n = NumberOfText(v);
                return n || !asDate ? n : DateOfText(v);
            } else
                return static_cast<double>(v);
        },
        value.Get());
}

bool CanCast(const platform::Variant& value, int varType) {
    if (varType == varEmpty || varType == varNull) return true;
    if (value.IsNull()) return false;
    if (varType == varOleStr || varType == varString || varType == varUString) return true;
    if (varType == varBoolean) {
        if (auto text = std::get_if<AnsiString>(&value.Get()))
            if (SameText(Trim(*text), "True") || SameText(Trim(*text), "False")) return true;
        return NumberOf(value, false).has_value();
    }
    struct Range {
        int type;
        double low, high;
        bool whole;
    };
    static const Range kRanges[] = {
        {varSmallint, -32768.0, 32767.0, true},
        {varInteger, -2147483648.0, 2147483647.0, true},
        {varShortInt, -128.0, 127.0, true},
        {varByte, 0.0, 255.0, true},
        {varWord, 0.0, 65535.0, true},
        {varLongWord, 0.0, 4294967295.0, true},
        {varInt64, -9223372036854775808.0, 9223372036854774784.0, true},
        {varSingle, -3.4028234663852886e38, 3.4028234663852886e38, false},
        {varDouble, -1.7976931348623157e308, 1.7976931348623157e308, false},
        {varCurrency, -922337203685477.5807, 922337203685477.5807, false},
        {varDate, -693593.0, 2958465.99999999, false},  // 0001-01-01 .. 9999-12-31 23:59
    };
    for (const Range& r : kRanges) {
        if (r.type != varType) continue;
        auto n = NumberOf(value, varType == varDate);
        if (!n) return false;
        double v = r.whole ? std::nearbyint(*n) : *n;
        return v >= r.low && v <= r.high;
    }
    return false;
}

}  // namespace

void ValidateType(const platform::Variant& value, int varType) {
    if (!CanCast(value, varType)) throw EConvertError("Wert kann nicht konvertiert werden");
}

S_DDATUM AKT_DDATUM() {
    return Convert(Date());
}

unsigned short AKT_ZEIT() {
    return ConvertToZEIT(Now());
}

S_DDATUMZEIT AKT_DDATUMZEIT() {
    return ConvertToDDATUMZEIT(Now());
}

int DDATUM_TO_DATUM(S_DDATUM* date) {
    return date->Tag * 10000 + date->Monat * 100 + date->Jahr % 100;
}

TDateTime Convert(const S_DDATUMZEIT& value) {
    return Convert(value.Datum) + Convert(value.Zeit);
}

TDateTime Convert(const unsigned short& time) {
    return EncodeTime(time / 100, time % 100, 0, 0);
}

TDateTime Convert(unsigned long ddmmyy) {
    return EncodeDate(TwoDigitYear(static_cast<int>(ddmmyy % 100)),
                      static_cast<int>(ddmmyy / 100 % 100), static_cast<int>(ddmmyy / 10000));
}

TDateTime Convert(S_DATZEIT value) {
    return Convert(static_cast<unsigned long>(value.Datum)) + Convert(value.Zeit);
}

TDateTime Convert(S_DDATUM value) {
    return EncodeDate(value.Jahr, value.Monat, value.Tag);
}

TDateTime Convert(const platform::SystemTime& value) {
    return EncodeDateTime(value.wYear, value.wMonth, value.wDay, value.wHour, value.wMinute,
                          value.wSecond, value.wMilliseconds);
}

S_DDATUM Convert(const TDateTime& value) {
    int year, month, day;
    DecodeDate(value, year, month, day);
    return S_DDATUM{static_cast<signed char>(day), static_cast<signed char>(month),
                    static_cast<unsigned short>(year)};
}

unsigned short ConvertToZEIT(const TDateTime& value) {
    int hour, minute, second, msec;
    DecodeTime(value, hour, minute, second, msec);
    return static_cast<unsigned short>(hour * 100 + minute);
}

S_DDATUMZEIT ConvertToDDATUMZEIT(TDateTime value) {
    return S_DDATUMZEIT{Convert(value), ConvertToZEIT(value)};
}

void UnixTime_To_DDATUMZEIT(unsigned long seconds, S_DDATUMZEIT* out) {
    *out = ConvertToDDATUMZEIT(UnixTimeToTDateTime(seconds));
}

void HEXToPackedHEX(const AnsiString& hex, void* buffer, unsigned long size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::memset(bytes, 0, size);
    if (hex.size() % 2) throw EConvertError(Format("Stringlänge nicht geradzahlig >%s<", hex));
    if (size < hex.size() / 2)
        throw EConvertError(
            Format("Zielpuffer zu klein, benötigt >%d<", static_cast<int>(hex.size() / 2)));
    for (size_t i = 0; 2 * i < hex.size() && i < size; ++i) {
        int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) throw EConvertError(Format("Ungültiges Zeichen in >%s<", hex));
        bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
}

AnsiString PackedHEXToHEX(const void* data, unsigned long count) {
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    AnsiString text;
    for (unsigned long i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

void ULONGToPackedHEX(uint32_t value, char* buffer, int size) {
    PackDigits(Format("%X", value), buffer, size, "ULONGToPackedHEX");
}

void ULONGToPackedBCD(uint32_t value, char* buffer, int size) {
    PackDigits(Format("%u", value), buffer, size, "ULONGToPackedBCD");
}

uint32_t HEXBINToULONG(const AnsiString& hex) {
    unsigned char bytes[4];
    HEXToPackedHEX(hex, bytes, sizeof bytes);
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

INT48 HEXToINT48(const AnsiString& hex) {
    unsigned char bytes[6];
    HEXToPackedHEX(hex, bytes, sizeof bytes);
    INT48 value;
    value.Low = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                uint32_t{bytes[3]} << 24;
    value.High = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
    return value;
}

unsigned char HEXToBYTE(const AnsiString& hex) {
    return static_cast<unsigned char>(ScanHex(hex, 2, "Umwandlung HEX nach BYTE <%s>"));
}

unsigned short HEXToUSHORT(const AnsiString& hex) {
    return static_cast<unsigned short>(ScanHex(hex, 4, "Umwandlung HEX nach USHORT <%s>"));
}

uint32_t HEXToULONG(const AnsiString& hex) {
    return ScanHex(hex, 8, "Umwandlung HEX nach ULONG <%s>");
}

uint32_t BCDToULONG(const AnsiString& digits) {
    for (char c : digits)
        if (c < '0' || c > '9')
            throw EConvertError(
                Format("Umwandlung BCD nach ULONG - <%s> enthält ungültige Zeichen", digits));
    uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) break;
    }
    if (digits.empty() || value > 0xFFFFFFFFull)
        throw EConvertError(Format("Umwandlung BCD nach ULONG <%s>", digits));
    return static_cast<uint32_t>(value);
}

AnsiString ULONGToBCD(uint32_t value) {
    return Format("%.10u", value);
}

uint32_t PackedBCDToULONG(const void* data, unsigned long count) {
    return BCDToULONG(PackedHEXToHEX(data, count));
}

uint32_t PackedHEXToULONG(const void* data, unsigned long count) {
    return HEXToULONG(PackedHEXToHEX(data, count));
}

AnsiString BYTEToHEX(unsigned char value) {
    return Format("%.2X", value);
}

AnsiString USHORTToHEX(unsigned short value) {
    return Format("%.4X", value);
}

AnsiString ULONGToHEX(uint32_t value) {
    return Format("%.8X", value);
}

void BYTEToHEX(unsigned char value, char* buffer, unsigned short size) {
    HexIntoBuffer(BYTEToHEX(value), buffer, size, 2, "Umwandlung BYTE <%u> nach HEX", value);
}

void USHORTToHEX(unsigned short value, char* buffer, unsigned short size) {
    HexIntoBuffer(USHORTToHEX(value), buffer, size, 4, "Umwandlung USHORT <%u> nach HEX", value);
}

void ULONGToHEX(uint32_t value, char* buffer, unsigned short size) {
    HexIntoBuffer(ULONGToHEX(value), buffer, size, 8, "Umwandlung ULONG <%u> nach HEX", value);
}

void SET_NULL(INT48* value) {
    value->Low = 0;
    value->High = 0;
}

AnsiString Convert(INT48 value) {
    const int width = 16;
    char text[width + 1];
    std::memset(text, ' ', width - 1);
    text[width - 1] = '0';
    text[width] = '\0';
    uint64_t v = Bits(value);
    bool negative = v >> 47;
    if (negative) v = (0 - v) & kMask48;
    int i = width - 1;
    for (; v != 0 && i >= 0; --i, v /= 10) text[i] = static_cast<char>('0' + v % 10);
    if (negative && i >= 0) text[i] = '-';
    return AnsiString(text, width);
}

double ToDouble(INT48 value) {
    uint64_t v = Bits(value);
    return v >> 47 ? -static_cast<double>((0 - v) & kMask48) : static_cast<double>(v);
}

long double Round(long double x, unsigned char digits) {
    long double scale = std::pow(10.0L, static_cast<long double>(digits));
    return std::floor(x * scale + 0.5L) / scale;
}

uint32_t ToULONG(double x) {
    long double rounded = Round(x, 0);
    if (!(x >= 0) || !(rounded <= 4294967295.0L))
        throw EConvertError(
            Format("Wert '%f' für Umwandlung nach ULONG zu gross oder zu klein", x));
    return static_cast<uint32_t>(rounded);
}
