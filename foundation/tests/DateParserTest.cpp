#include <gtest/gtest.h>

#include "foundation/DateParser.h"
#include "platform/Exceptions.h"

namespace {

int64_t Ms(TDateTime t) {
    return DateTimeToMSecs(t);
}

TEST(DateParser, ConvertsTheTextForms) {
    struct Case {
        const char* text;
        TDateTime expected;
    } cases[] = {
        {"10:20", EncodeTime(10, 20, 0, 0)},
        {"10:20:30:400", EncodeTime(10, 20, 30, 400)},
        {"10::20", EncodeTime(10, 20, 0, 0)},
        {"1.2.03", EncodeDate(2003, 2, 1)},
        {"1.2.70", EncodeDate(1970, 2, 1)},
        {"1.2.2003", EncodeDate(2003, 2, 1)},
        {"01022003", EncodeDate(2003, 2, 1)},
        {"010203", EncodeDate(2003, 2, 1)},
        {"0102031015", EncodeDateTime(2003, 2, 1, 10, 15, 0, 0)},
        {"1015", EncodeTime(10, 15, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ms(Convert(AnsiString(c.text))), Ms(c.expected)) << c.text;
}

TEST(DateParser, RefusesMalformedTexts) {
    auto message = [](const char* text) {
        try {
            Convert(AnsiString(text));
        } catch (const EConvertError& e) {
            return e.Message;
        }
        return AnsiString("no error");
    };
    EXPECT_EQ(message("1.2.203"), "Ungültiges Datumsformat '1.2.203'");
    EXPECT_EQ(message("1.2"), "Ungültiges Datumsformat '1.2'");
    EXPECT_EQ(message("10:2x"), "Ungültiges Datumsformat '10:2x'");
    EXPECT_EQ(message("1.2.03 10:15"), "Nicht unterstütztes Datumsformat");
    EXPECT_EQ(message("01/02/03"), "'2/03' ist kein gültiger Integerwert");
    EXPECT_NE(message("31.02.2003"), "no error");  // the calendar's own error
    EXPECT_NE(message("10:60"), "no error");
}

TEST(DateParser, PacksAndUnpacksThe32BitValue) {
    S_DATUMZEIT_32BIT packed =
        ConvertToDATUMZEIT_32BIT(EncodeDateTime(1999, 12, 31, 23, 59, 42, 5));
    EXPECT_EQ(packed.Year(), 99u);
    EXPECT_EQ(packed.Month(), 12u);
    EXPECT_EQ(packed.Day(), 31u);
    EXPECT_EQ(packed.Hour(), 23u);
    EXPECT_EQ(packed.Minute(), 59u);
    EXPECT_EQ(packed.WeekDay(), 5u);  // a Friday
    EXPECT_EQ(packed.Value >> 30, 0u);
    EXPECT_EQ(Ms(Convert(packed)), Ms(EncodeDateTime(2099, 12, 31, 23, 59, 0, 0)));
    EXPECT_EQ(ConvertToDATUMZEIT_32BIT(0).Value, 0u);
    EXPECT_THROW(Convert(S_DATUMZEIT_32BIT{}), EConvertError);
    // The year field has room up to 127, but only 0 to 99 are years of 2000-2099.
    S_DATUMZEIT_32BIT beyond = packed;
    beyond.Value = (packed.Value & ~(0x7Fu << 20)) | (109u << 20);
    EXPECT_THROW(Convert(beyond), EConvertError);
}

TEST(DateParser, CalendarFunctions) {
    TDateTime sunday = EncodeDateTime(2024, 3, 10, 18, 0, 0, 0);
    EXPECT_EQ(Ms(FirstDayOfWeek(sunday)), Ms(EncodeDateTime(2024, 3, 4, 18, 0, 0, 0)));
    EXPECT_EQ(Ms(LastDayOfWeek(sunday)), Ms(sunday));
    TDateTime monday = EncodeDateTime(2024, 3, 4, 7, 0, 0, 0);
    EXPECT_EQ(Ms(FirstDayOfWeek(monday)), Ms(monday));

    EXPECT_EQ(DaysOfMonth(EncodeDate(2024, 2, 10)), 29);
    EXPECT_EQ(DaysOfMonth(EncodeDate(1900, 2, 10)), 28);
    EXPECT_EQ(Ms(FirstDayOfMonth(sunday)), Ms(EncodeDate(2024, 3, 1)));
    EXPECT_EQ(Ms(LastDayOfMonth(sunday)), Ms(EncodeDate(2024, 3, 31)));
    EXPECT_EQ(Ms(TimeOf(sunday)), Ms(EncodeTime(18, 0, 0, 0)));
    EXPECT_EQ(Ms(DateOf(sunday)), Ms(EncodeDate(2024, 3, 10)));

    EXPECT_EQ(BeginOfDay(0.75, 0.25), 0);
    EXPECT_EQ(Ms(BeginOfDay(sunday, 0.25)), Ms(EncodeDateTime(2024, 3, 10, 6, 0, 0, 0)));
    EXPECT_EQ(Ms(EndOfDay(sunday, 0)), Ms(EncodeDateTime(2024, 3, 10, 23, 59, 59, 999)));
    EXPECT_EQ(Ms(EndOfDay(EncodeDate(9999, 12, 31), 1)), Ms(EncodeDate(9999, 12, 31)));
    EXPECT_EQ(Ms(YesterDay()), Ms(Date() - 1));
}

TEST(DateParser, RoundsHalfUp) {
    EXPECT_EQ(Round(2.5L), 3);
    EXPECT_EQ(Round(-2.5L), -2);
    EXPECT_EQ(Round(2.49L), 2);
    EXPECT_THROW(Round(3e9L), EConvertError);
}

}  // namespace
