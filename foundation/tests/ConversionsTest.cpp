#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/Conversions.h"
#include "platform/Exceptions.h"
#include "platform/MemTable.h"
#include "testing/Raised.h"

namespace {

using testing_support::RaisedMessage;

std::string Bytes(const void* data, size_t n) {
    return std::string(static_cast<const char*>(data), n);
}

TEST(Conversions, PackedDateRecords) {
    S_DDATUM silvester{31, 12, 2010}, january{5, 1, 2009};
    EXPECT_EQ(DDATUM_TO_DATUM(&silvester), 311210);
    EXPECT_EQ(DDATUM_TO_DATUM(&january), 50109);

    struct Case {
        unsigned long ddmmyy;
        TDateTime date;
    } dates[] = {
        {10130, EncodeDate(2030, 1, 1)},
        {10131, EncodeDate(1931, 1, 1)},
        {311299, EncodeDate(1999, 12, 31)},
        {290200, EncodeDate(2000, 2, 29)},
    };
    for (const auto& c : dates) EXPECT_EQ(Convert(c.ddmmyy), c.date) << c.ddmmyy;
    for (unsigned long bad : {0ul, 311399ul, 300299ul}) EXPECT_THROW(Convert(bad), EConvertError);

    S_DDATUMZEIT withTime{{24, 12, 2021}, 1745};
    EXPECT_EQ(DateTimeToMSecs(Convert(withTime)),
              DateTimeToMSecs(EncodeDateTime(2021, 12, 24, 17, 45, 0, 0)));
    unsigned short midnight = 0, bad = 2460;
    EXPECT_EQ(Convert(midnight), 0.0);
    EXPECT_THROW(Convert(bad), EConvertError);
    S_DATZEIT packed{311299, 2359};
    EXPECT_EQ(DateTimeToMSecs(Convert(packed)),
              DateTimeToMSecs(EncodeDateTime(1999, 12, 31, 23, 59, 0, 0)));
    platform::SystemTime st;
    st.wYear = 2024, st.wMonth = 2, st.wDay = 29, st.wDayOfWeek = 6;
    st.wHour = 1, st.wMinute = 2, st.wSecond = 3, st.wMilliseconds = 4;
    EXPECT_EQ(DateTimeToMSecs(Convert(st)),
              DateTimeToMSecs(EncodeDateTime(2024, 2, 29, 1, 2, 3, 4)));

    TDateTime t = EncodeDateTime(2011, 3, 4, 9, 7, 59, 999);
    EXPECT_EQ(ConvertToZEIT(t), 907);
    S_DDATUM d = Convert(t);
    EXPECT_EQ(d.Tag, 4);
    EXPECT_EQ(d.Monat, 3);
    EXPECT_EQ(d.Jahr, 2011);
    EXPECT_EQ(DateTimeToMSecs(Convert(ConvertToDDATUMZEIT(t))),
              DateTimeToMSecs(EncodeDateTime(2011, 3, 4, 9, 7, 0, 0)));

    S_DDATUMZEIT unix{};
    UnixTime_To_DDATUMZEIT(0, &unix);
    EXPECT_EQ(unix.Datum.Tag, 1);
    EXPECT_EQ(unix.Datum.Monat, 1);
    EXPECT_EQ(unix.Datum.Jahr, 1970);
    EXPECT_EQ(unix.Zeit, 0);
    UnixTime_To_DDATUMZEIT(2147483647ul, &unix);
    EXPECT_EQ(unix.Datum.Jahr, 2038);
    EXPECT_EQ(unix.Zeit, 314);
    EXPECT_THROW(UnixTime_To_DDATUMZEIT(2147483648ul, &unix), EConvertError);

    S_DDATUMZEIT now = AKT_DDATUMZEIT();
    EXPECT_GE(now.Datum.Jahr, 2024);
    EXPECT_LE(now.Zeit, 2359);
}

TEST(Conversions, PackedHexAndBcdBuffers) {
    unsigned char buf[6];
    HEXToPackedHEX("0aFF", buf, 4);
    EXPECT_EQ(Bytes(buf, 4), std::string("\x0a\xff\0\0", 4));

    struct Failure {
        const char* hex;
        unsigned long size;
        const char* message;
    } failures[] = {
        {"ABC", 4, "Stringlänge nicht geradzahlig >ABC<"},
        {"0123456789", 4, "Zielpuffer zu klein, benötigt >5<"},
        {"0G", 4, "Ungültiges Zeichen in >0G<"},
    };
    for (const auto& f : failures)
        EXPECT_EQ(RaisedMessage<EConvertError>([&] { HEXToPackedHEX(f.hex, buf, f.size); }),
                  f.message);
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_THROW(HEXToPackedHEX("12zz", buf, 4), EConvertError);
    EXPECT_EQ(Bytes(buf, 4), std::string("\x12\0\0\0", 4));  // bytes before the bad pair stay

    char out[4];
    ULONGToPackedHEX(0x1234, out, 4);
    EXPECT_EQ(Bytes(out, 4), std::string("\0\0\x12\x34", 4));
    EXPECT_EQ(RaisedMessage<EConvertError>([&] { ULONGToPackedHEX(0x12345, out, 2); }),
              "ULONGToPackedHEX - Zielpuffer zu klein, benötigt >3<");
    ULONGToPackedBCD(1234, out, 3);
    EXPECT_EQ(Bytes(out, 3), std::string("\0\x12\x34", 3));
    EXPECT_EQ(RaisedMessage<EConvertError>([&] { ULONGToPackedBCD(123456, out, 2); }),
              "ULONGToPackedBCD - Zielpuffer zu klein, benötigt >3<");

    const unsigned char two[] = {0x00, 0x0A};
    EXPECT_EQ(PackedHEXToHEX(two, 2), "000A");
    EXPECT_EQ(HEXBINToULONG("01020304"), 67305985u);
    EXPECT_EQ(HEXBINToULONG("ff"), 255u);
    INT48 i48 = HEXToINT48("0102030405FF");
    EXPECT_EQ(i48.Low, 0x04030201u);
    EXPECT_EQ(i48.High, 0xFF05u);
    EXPECT_THROW(HEXToINT48("01020304050607"), EConvertError);

    const unsigned char bcd[] = {0x00, 0x12, 0x34};
    EXPECT_EQ(PackedBCDToULONG(bcd, 3), 1234u);
    EXPECT_EQ(PackedHEXToULONG(bcd, 3), 0x1234u);
}

TEST(Conversions, HexAndBcdTexts) {
    EXPECT_EQ(HEXToBYTE("1G"), 1);
    EXPECT_EQ(HEXToBYTE("  fe"), 0xFE);
    EXPECT_EQ(HEXToBYTE("123"), 0x12);
    EXPECT_EQ(HEXToUSHORT("cdf7"), 0xCDF7);
    EXPECT_EQ(HEXToULONG("DEADbeef9"), 0xDEADBEEFu);
    EXPECT_EQ(RaisedMessage([] { HEXToBYTE("G1"); }), "Umwandlung HEX nach BYTE <G1>");
    EXPECT_EQ(RaisedMessage([] { HEXToUSHORT(""); }), "Umwandlung HEX nach USHORT <>");
    EXPECT_EQ(RaisedMessage([] { HEXToULONG("x"); }), "Umwandlung HEX nach ULONG <x>");

    EXPECT_EQ(BCDToULONG("0042"), 42u);
    EXPECT_EQ(BCDToULONG("4294967295"), 4294967295u);
    EXPECT_EQ(RaisedMessage<EConvertError>([] { BCDToULONG(""); }), "Umwandlung BCD nach ULONG <>");
    EXPECT_EQ(RaisedMessage<EConvertError>([] { BCDToULONG("12a"); }),
              "Umwandlung BCD nach ULONG - <12a> enthält ungültige Zeichen");
    EXPECT_EQ(RaisedMessage<EConvertError>([] { BCDToULONG("4294967296"); }),
              "Umwandlung BCD nach ULONG <4294967296>");
    EXPECT_EQ(ULONGToBCD(42), "0000000042");

    EXPECT_EQ(BYTEToHEX(0x0F), "0F");
    EXPECT_EQ(USHORTToHEX(0x0403), "0403");
    EXPECT_EQ(ULONGToHEX(0xABCDEFu), "00ABCDEF");
    char record[16];
    std::memset(record, '.', sizeof record);
    USHORTToHEX(0xCDF7, record + 1, 4);
    ULONGToHEX(0x12u, record + 5, 8);
    BYTEToHEX(0xA, record + 13, 2);
    EXPECT_EQ(std::string(record, 16), ".CDF7000000120A.");
    std::memset(record, '.', sizeof record);
    EXPECT_EQ(RaisedMessage<EConvertError>([&] { USHORTToHEX(0x0403, record, 3); }),
              "Umwandlung USHORT <1027> nach HEX");
    EXPECT_EQ(RaisedMessage<EConvertError>([&] { BYTEToHEX(7, record, 1); }),
              "Umwandlung BYTE <7> nach HEX");
    EXPECT_EQ(RaisedMessage<EConvertError>([&] { ULONGToHEX(9, record, 7); }),
              "Umwandlung ULONG <9> nach HEX");
    EXPECT_EQ(std::string(record, 16), "................");
}

TEST(Conversions, Int48AndNumbers) {
    struct Case {
        INT48 value;
        const char* text;
        double number;
    } cases[] = {
        {{0xFFFFFFFFu, 0xFFFF}, "              -1", -1.0},
        {{0xFFFFFFFFu, 0x7FFF}, " 140737488355327", 140737488355327.0},
        {{0x00000000u, 0x8000}, "-140737488355328", -140737488355328.0},
        {{0, 0}, "               0", 0.0},
        {{1234567u, 0}, "         1234567", 1234567.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Convert(c.value), c.text);
        EXPECT_EQ(ToDouble(c.value), c.number);
    }
    INT48 v{5, 6};
    SET_NULL(&v);
    EXPECT_EQ(Convert(v), "               0");
    static_assert(sizeof(INT48) == 6);

    EXPECT_NEAR(static_cast<double>(Round(2.345L, 2)), 2.35, 1e-12);
    EXPECT_EQ(Round(-2.5L, 0), -2.0L);
    EXPECT_EQ(Round(2.5L, 0), 3.0L);
    EXPECT_EQ(ToULONG(4294967295.4), 4294967295u);
    EXPECT_EQ(ToULONG(1.5), 2u);
    EXPECT_EQ(RaisedMessage<EConvertError>([] { ToULONG(-0.1); }),
              "Wert '-0,10' für Umwandlung nach ULONG zu gross oder zu klein");
    EXPECT_THROW(ToULONG(4294967295.5), EConvertError);
    EXPECT_THROW(ToULONG(std::nan("")), EConvertError);
}

TEST(Conversions, ValidateTypeRefusesWhatCannotBeCast) {
    using platform::Variant;
    struct Case {
        Variant value;
        int type;
        bool castable;
    } cases[] = {
        {Variant(), varNull, true},
        {Variant(), varEmpty, true},
        {Variant(), varInteger, false},
        {Variant(), varString, false},
        {Variant(42), varSmallint, true},
        {Variant(40000), varSmallint, false},
        {Variant(-1), varByte, false},
        {Variant(255), varByte, true},
        {Variant(4294967295LL), varLongWord, true},
        {Variant(4294967296LL), varLongWord, false},
        {Variant(127.4), varShortInt, true},
        {Variant(127.6), varShortInt, false},
        {Variant(1e300), varSingle, false},
        {Variant(1e300), varDouble, true},
        {Variant(1e16), varCurrency, false},
        {Variant(true), varInteger, true},
        {Variant(true), varByte, false},  // true is -1
        {Variant(3.5), varString, true},
        {Variant("12"), varInteger, true},
        {Variant(" -7 "), varSmallint, true},
        {Variant("1,5"), varDouble, true},
        {Variant("1.5"), varDouble, false},  // the decimal separator is the comma
        {Variant("2,5"), varInteger, true},
        {Variant("zwölf"), varInteger, false},
        {Variant(""), varInteger, false},
        {Variant("99999"), varSmallint, false},
        {Variant("true"), varBoolean, true},
        {Variant("0"), varBoolean, true},
        {Variant("ja"), varBoolean, false},
        {Variant("24.12.2023"), varDate, true},
        {Variant("24.12.2023 17:45"), varDate, true},
        {Variant("17:45:30"), varDate, true},
        {Variant("31.02.2023"), varDate, false},
        {Variant("Heiligabend"), varDate, false},
        {Variant(3e6), varDate, false},
        {Variant(45000.5), varDate, true},
        {Variant(1), 0x4711, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " case " << (&c - cases));
        if (c.castable) {
            EXPECT_NO_THROW(ValidateType(c.value, c.type));
        } else {
            EXPECT_EQ(RaisedMessage<EConvertError>([&] { ValidateType(c.value, c.type); }),
                      "Wert kann nicht konvertiert werden");
        }
    }
}

}  // namespace
