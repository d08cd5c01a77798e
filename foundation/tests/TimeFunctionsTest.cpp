#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/TimeFunctions.h"
#include "platform/Exceptions.h"
#include "platform/TimeZone.h"
#include "platform/WinError.h"
#include "testing/GivenTz.h"
#include "testing/TestRoot.h"

namespace {

using platform::SystemTime;
using platform::TimeZoneInformation;

int64_t Ms(TDateTime t) {
    return DateTimeToMSecs(t);
}

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

SystemTime Rule(int month, int week, int weekday, int hour) {
    SystemTime r;
    r.wMonth = static_cast<unsigned short>(month);
    r.wDay = static_cast<unsigned short>(week);
    r.wDayOfWeek = static_cast<unsigned short>(weekday);
    r.wHour = static_cast<unsigned short>(hour);
    return r;
}

// The zone of the examples: last Sunday of March 02:00 to last Sunday of October 03:00.
TimeZoneInformation CentralEurope() {
    TimeZoneInformation tzi;
    tzi.Bias = -60;
    tzi.DaylightDate = Rule(3, 5, 0, 2);
    tzi.StandardDate = Rule(10, 5, 0, 3);
    tzi.StandardBias = 0;
    tzi.DaylightBias = -60;
    return tzi;
}

TimeZoneInformation FromPosix(const AnsiString& tz) {
    TimeZoneInformation tzi;
    AnsiString error;
    EXPECT_TRUE(platform::TimeZoneFromPosixString(tz, tzi, error)) << error;
    return tzi;
}

// The zone record that the time functions see while the object lives.
class GivenZone {
  public:
    explicit GivenZone(const TimeZoneInformation& tzi) {
        platform::SetTimeZoneInformationForTesting(tzi);
    }
    ~GivenZone() { platform::SetTimeZoneInformationForTesting(std::nullopt); }
};

using testing_support::GivenTz;

template <class F>
AnsiString MessageOf(F f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "(nothing raised)";
}

TDateTime UtcNow() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return kUnixDateDelta + static_cast<double>(ms) / kMSecsPerDay;
}

}  // namespace

TEST(TimeSpans, ExactAndWithoutWrapping) {
    struct Case {
        TDateTime got, want;
    } cases[] = {
        {Minutes(5), 5.0 / 1440},
        {Secondes(10), 10.0 / 86400},
        {Hours(25), 1.0 + 1.0 / 24},
        {Minutes(35791), 35791.0 * 60000 / 86400000},
        {MilliSecondes(2147483647), 2147483647.0 / 86400000},
        {Days(3), 3.0},
        {Weeks(2), 14.0},
        // Values beyond the signed 32-bit sums (an ini file may hold any int).
        {Minutes(35792), 35792.0 / 1440},
        {Minutes(2147483647), 2147483647.0 / 1440},
        {Secondes(2147484), 2147484.0 / 86400},
        {Secondes(4294967295UL), 4294967295.0 / 86400},
        {Hours(2147483647), 2147483647.0 / 24},
        {Weeks(2147483648UL), 7.0 * 2147483648.0},
        {MilliSecondes(0), 0.0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(cases[i].got, cases[i].want, 1e-12 * std::max(1.0, cases[i].want));
        EXPECT_GE(cases[i].got, 0.0);
    }
    EXPECT_EQ(Minutes(5), 5.0 / 1440);
    EXPECT_EQ(Secondes(10), 10.0 / 86400);
    EXPECT_EQ(Hours(25), 1.0 + 1.0 / 24);
    EXPECT_EQ(Ms(Minutes(35791)), 35791LL * 60000);
    EXPECT_EQ(Ms(Minutes(2147483647)), 2147483647LL * 60000);
    // Counts too large for an exact millisecond sum still come out right.
    EXPECT_NEAR(MilliSecondes(ULONG_MAX), static_cast<double>(ULONG_MAX) / 86400000, 1e4);
    EXPECT_NEAR(Minutes(ULONG_MAX), static_cast<double>(ULONG_MAX) / 1440, 1e7);
}

TEST(TimeSpans, Months) {
    struct Case {
        int n;
        TDateTime from;
        double days;
    } cases[] = {
        {1, At(2011, 1, 31, 10), 28}, {1, At(2012, 1, 31, 10), 29},
        {-1, At(2011, 3, 31), -31},   {12, At(2012, 2, 29, 6), 365},
        {0, At(2011, 5, 5), 0},       {2, At(2011, 12, 15, 23, 59), 62},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Months(c.n, c.from), c.days) << c.n;
}

TEST(TimeParts, PartsAndCuts) {
    TDateTime t = At(2011, 7, 1, 12, 34, 56, 789);
    EXPECT_EQ(YearOf(t), 2011);
    EXPECT_EQ(MonthOf(t), 7);
    EXPECT_EQ(DayOf(t), 1);
    EXPECT_EQ(HoursOf(t), 12);
    EXPECT_EQ(MinutesOf(t), 34);
    EXPECT_EQ(SecondesOf(t), 56);
    EXPECT_EQ(MilliSecondesOf(t), 789);
    EXPECT_EQ(CutSecondes(t), At(2011, 7, 1, 12, 34));
    EXPECT_EQ(CutTime(t), At(2011, 7, 1));
    EXPECT_EQ(Ms(CutDate(t)), Ms(EncodeTime(12, 34, 56, 789)));
    EXPECT_EQ(CutSecondes(At(2011, 7, 1)), At(2011, 7, 1));
    // The last fraction of a millisecond of a day rounds into the next day, as decoding does.
    EXPECT_EQ(CutSecondes(At(2011, 7, 2) - 1e-10), At(2011, 7, 2));
    EXPECT_EQ(CutSecondes(At(2011, 7, 2) - 61.0 / 86400), At(2011, 7, 1, 23, 58));

    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    EXPECT_EQ(WOCHENTAG(), tm.tm_wday);  // 0 = Sunday, as the C library counts
    EXPECT_EQ(CurrentYear(), tm.tm_year + 1900);
    EXPECT_EQ(CurrentMonth(), tm.tm_mon + 1);
}

TEST(TimeParts, ANewHourAndANewDay) {
    // The process-wide pair: the first call reports no change.
    EXPECT_EQ(ANewHour(), 0);
    EXPECT_EQ(ANewDay(), 0);

    TTimePartWatch hour([](TDateTime t) { return static_cast<int>(HoursOf(t)); });
    EXPECT_EQ(hour.Changed(At(2011, 7, 1, 10, 5)), 0);
    EXPECT_EQ(hour.Changed(At(2011, 7, 1, 10, 59)), 0);
    EXPECT_EQ(hour.Changed(At(2011, 7, 1, 11, 0)), 1);
    EXPECT_EQ(hour.Changed(At(2011, 7, 1, 11, 1)), 0);
    EXPECT_EQ(hour.Changed(At(2011, 7, 2, 11, 1)), 0);  // only the hour counts

    TTimePartWatch day(DayOf);
    EXPECT_EQ(day.Changed(At(2011, 7, 1, 23, 59)), 0);
    EXPECT_EQ(day.Changed(At(2011, 7, 2, 0, 0)), 1);
    EXPECT_EQ(day.Changed(At(2011, 7, 2, 23, 0)), 0);

    // Many threads see the new hour at once: exactly one of them reports it.
    TTimePartWatch shared([](TDateTime t) { return static_cast<int>(HoursOf(t)); });
    shared.Changed(At(2011, 7, 1, 10));
    std::atomic<int> reported{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 100; ++k) reported += shared.Changed(At(2011, 7, 1, 11, k % 60));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(reported.load(), 1);
}

TEST(UnixTime, ConversionsAreUtcCalendarTime) {
    for (const char* tz : {"UTC0", "AEST-10AEDT,M10.1.0,M4.1.0/3", "<-09>9"}) {
        GivenTz zone(tz);
        SCOPED_TRACE(tz);
        struct Case {
            unsigned long seconds;
            TDateTime date;
        } cases[] = {
            {0, At(1970, 1, 1)},
            {1309478400, At(2011, 7, 1)},
            {951782400, At(2000, 2, 29)},
            {1301189400, At(2011, 3, 27, 1, 30)},
            {2147483647, At(2038, 1, 19, 3, 14, 7)},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(UnixTimeToTDateTime(c.seconds), c.date) << c.seconds;
            EXPECT_EQ(TDateTimeToUnixTime(c.date), c.seconds);
        }
    }
    EXPECT_EQ(TDateTimeToUnixTime(At(1970, 1, 1, 0, 0, 0, 900)), 0u);
    EXPECT_EQ(TDateTimeToUnixTime(At(2011, 7, 1, 0, 0, 1, 999)), 1309478401u);
    EXPECT_EQ(MessageOf([] { UnixTimeToTDateTime(2147483648UL); }),
              "ungültiger Wert für Unix-Time");
    EXPECT_THROW(UnixTimeToTDateTime(ULONG_MAX), EConvertError);
    // Out of the 32-bit range: clamped to what converts back.
    EXPECT_EQ(TDateTimeToUnixTime(At(1969, 12, 31, 23, 59, 59)), 0u);
    EXPECT_EQ(TDateTimeToUnixTime(At(1800, 1, 1)), 0u);
    EXPECT_EQ(TDateTimeToUnixTime(At(2038, 1, 19, 3, 14, 8)), 2147483647u);
    EXPECT_EQ(TDateTimeToUnixTime(At(2106, 3, 1)), 2147483647u);
    EXPECT_EQ(TDateTimeToUnixTime(1e300), 2147483647u);
}

TEST(TimeZoneRecord, PosixStrings) {
    TimeZoneInformation cet = FromPosix("CET-1CEST,M3.5.0,M10.5.0/3");
    TimeZoneInformation want = CentralEurope();
    EXPECT_EQ(cet.Bias, want.Bias);
    EXPECT_EQ(cet.StandardBias, 0);
    EXPECT_EQ(cet.DaylightBias, -60);
    EXPECT_EQ(cet.StandardName, "CET");
    EXPECT_EQ(cet.DaylightName, "CEST");
    auto same = [](const SystemTime& a, const SystemTime& b) {
        return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay &&
               a.wDayOfWeek == b.wDayOfWeek && a.wHour == b.wHour && a.wMinute == b.wMinute &&
               a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
    };
    EXPECT_TRUE(same(cet.DaylightDate, want.DaylightDate));
    EXPECT_TRUE(same(cet.StandardDate, want.StandardDate));

    struct Case {
        const char* tz;
        long bias, daylightBias;
        SystemTime daylight, standard;
    } cases[] = {
        {"UTC0", 0, 0, {}, {}},
        {"<-03>3", 180, 0, {}, {}},
        {"IST-5:30", -330, 0, {}, {}},
        {"EST5EDT", 300, -60, Rule(3, 2, 0, 2), Rule(11, 1, 0, 2)},
        {"EST+5EDT4,M3.2.0/2:00:00,M11.1.0/2:00:00", 300, -60, Rule(3, 2, 0, 2), Rule(11, 1, 0, 2)},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, Rule(10, 1, 0, 2), Rule(4, 1, 0, 3)},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", -60, 60, Rule(10, 5, 0, 2), Rule(3, 5, 0, 1)},
        {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", -765, -60, Rule(9, 5, 0, 2),
         Rule(4, 1, 0, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        TimeZoneInformation tzi = FromPosix(c.tz);
        EXPECT_EQ(tzi.Bias, c.bias);
        EXPECT_EQ(tzi.DaylightBias, c.daylightBias);
        EXPECT_EQ(platform::HasDaylightRule(tzi), c.daylight.wMonth != 0);
        EXPECT_EQ(tzi.DaylightDate.wMonth, c.daylight.wMonth);
        EXPECT_EQ(tzi.DaylightDate.wDay, c.daylight.wDay);
        EXPECT_EQ(tzi.DaylightDate.wHour, c.daylight.wHour);
        EXPECT_EQ(tzi.StandardDate.wMonth, c.standard.wMonth);
        EXPECT_EQ(tzi.StandardDate.wDay, c.standard.wDay);
        EXPECT_EQ(tzi.StandardDate.wHour, c.standard.wHour);
    }
    TimeZoneInformation chatham = FromPosix("<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45");
    EXPECT_EQ(chatham.DaylightDate.wMinute, 45);
    EXPECT_EQ(chatham.StandardName, "+1245");

    struct Bad {
        const char* tz;
        unsigned long code;
        const char* text;
    } bad[] = {
        {"CET", ERROR_INVALID_DATA, "ungültige TZ-Angabe"},
        {"", ERROR_INVALID_DATA, "ungültige TZ-Angabe"},
        {"CET-1CEST,M3.5.0", ERROR_INVALID_DATA, "ungültige TZ-Angabe"},
        {"CET-1CEST,M13.5.0,M10.5.0", ERROR_INVALID_DATA, "ungültige TZ-Angabe"},
        {"CET-1CEST,M3.6.0,M10.5.0", ERROR_INVALID_DATA, "ungültige TZ-Angabe"},
        {"CET-1CEST,M3.5.0,M10.5.0/3x", ERROR_INVALID_DATA, "ungültige TZ-Angabe"},
        {"CET-25", ERROR_INVALID_DATA, "ungültige TZ-Angabe"},
        {"CET-1CEST,J60,J300", ERROR_NOT_SUPPORTED,
         "Zeitzone \"CET-1CEST,J60,J300\": der Tag des Jahres als Umstellungstag (\"J60\") ist als "
         "Windows-Zeitzone nicht darstellbar"},
        {"CET-1CEST,59,M10.5.0", ERROR_NOT_SUPPORTED,
         "(\"59\") ist als Windows-Zeitzone nicht darstellbar"},
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", ERROR_NOT_SUPPORTED, "die Umstellungszeit \"-1\""},
        {"IST-2IDT,M3.4.4/26,M10.5.0", ERROR_NOT_SUPPORTED, "die Umstellungszeit \"26\""},
        {"LMT-0:53:28", ERROR_NOT_SUPPORTED, "keine ganzen Minuten"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.tz);
        TimeZoneInformation tzi;
        AnsiString error;
        EXPECT_FALSE(platform::TimeZoneFromPosixString(b.tz, tzi, error));
        EXPECT_EQ(GetLastError(), b.code);
        EXPECT_NE(error.find(b.text), AnsiString::npos) << error;
    }
}

TEST(DaylightSaving, CentralEuropeChangesOnTheLastSundaysOfMarchAndOctober) {
    GivenZone zone(CentralEurope());
    EXPECT_EQ(DayLightSavingBegins(2011), At(2011, 3, 27, 2));
    EXPECT_EQ(DayLightSavingEnds(2011), At(2011, 10, 30, 3));
    EXPECT_EQ(DayLightSavingBegins(2012), At(2012, 3, 25, 2));
    EXPECT_EQ(DayLightSavingEnds(2015), At(2015, 10, 25, 3));

    struct Case {
        TDateTime local;
        int daylight;
    } local[] = {
        {At(2011, 3, 27, 2), 1},
        {At(2011, 3, 27, 1, 59, 59, 999), 0},
        {At(2011, 10, 30, 2, 59, 59, 999), 0},
        {At(2011, 10, 30, 2, 59, 59, 998), 1},
        {At(2011, 1, 1, 12), 0},
        {At(2011, 7, 1, 12), 1},
        {At(2011, 12, 31, 23, 59), 0},
    };
    for (const auto& c : local)
        EXPECT_EQ(InDayLightSavingLocalTime(c.local), c.daylight) << c.local;

    struct Utc {
        TDateTime utc;
        int daylight;
    } utc[] = {
        {At(2011, 3, 27, 0, 59, 59, 998), 0},
        {At(2011, 3, 27, 1), 1},
        {At(2011, 10, 30, 0, 59, 59, 998), 1},
        {At(2011, 10, 30, 1), 0},
        {At(2011, 7, 1), 1},
        {At(2011, 1, 1), 0},
        // The last hour of the year, whose daylight time would lie in the next year.
        {At(2011, 12, 31, 22, 30), 0},
    };
    for (const auto& c : utc) EXPECT_EQ(InDayLightSavingZuluTime(c.utc), c.daylight) << c.utc;

    EXPECT_EQ(Ms(ZuluTime(At(2011, 7, 1, 12))), Ms(At(2011, 7, 1, 10)));
    EXPECT_EQ(Ms(ZuluTime(At(2011, 1, 1, 12))), Ms(At(2011, 1, 1, 11)));
    EXPECT_EQ(Ms(LocalTime(At(2011, 7, 1, 10))), Ms(At(2011, 7, 1, 12)));
    EXPECT_EQ(Ms(LocalTime(At(2011, 1, 1, 11))), Ms(At(2011, 1, 1, 12)));
    // The hour after the change in UTC: 01:00 UTC is 03:00 daylight time, then 02:00 standard.
    EXPECT_EQ(Ms(LocalTime(At(2011, 3, 27, 1))), Ms(At(2011, 3, 27, 3)));
    EXPECT_EQ(Ms(LocalTime(At(2011, 10, 30, 0, 30))), Ms(At(2011, 10, 30, 2, 30)));
    EXPECT_EQ(Ms(LocalTime(At(2011, 10, 30, 1, 30))), Ms(At(2011, 10, 30, 2, 30)));
    EXPECT_EQ(Ms(LocalTime(At(2011, 12, 31, 22, 30))), Ms(At(2011, 12, 31, 23, 30)));
}

TEST(DaylightSaving, PeriodOverTheTurnOfTheYear) {
    GivenZone zone(FromPosix("AEST-10AEDT,M10.1.0,M4.1.0/3"));
    EXPECT_EQ(DayLightSavingBegins(2011), At(2011, 10, 2, 2));
    EXPECT_EQ(DayLightSavingEnds(2011), At(2011, 4, 3, 3));
    struct Case {
        TDateTime local;
        int daylight;
        TDateTime utc;
    } cases[] = {
        {At(2011, 1, 15, 12), 1, At(2011, 1, 15, 1)},
        {At(2011, 12, 25, 12), 1, At(2011, 12, 25, 1)},
        {At(2012, 1, 1, 0, 30), 1, At(2011, 12, 31, 13, 30)},
        {At(2011, 7, 1, 12), 0, At(2011, 7, 1, 2)},
        {At(2011, 10, 2, 3), 1, At(2011, 10, 1, 16)},
        {At(2011, 10, 2, 1, 59), 0, At(2011, 10, 1, 15, 59)},
        {At(2011, 4, 3, 2, 59), 1, At(2011, 4, 2, 15, 59)},
        {At(2011, 4, 3, 3), 0, At(2011, 4, 2, 17)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FormatDateTime("dd.mm.yyyy hh:nn", c.local));
        EXPECT_EQ(InDayLightSavingLocalTime(c.local), c.daylight);
        EXPECT_EQ(InDayLightSavingZuluTime(c.utc), c.daylight);
        EXPECT_EQ(Ms(ZuluTime(c.local)), Ms(c.utc));
        EXPECT_EQ(Ms(LocalTime(c.utc)), Ms(c.local));
    }
}

TEST(DaylightSaving, ZoneWithoutRuleConvertsByItsBias) {
    for (long bias : {0L, -180L, 330L}) {
        SCOPED_TRACE(bias);
        TimeZoneInformation tzi;
        tzi.Bias = bias;
        GivenZone zone(tzi);
        TimeZoneInformation got;
        EXPECT_EQ(platform::GetTimeZoneInformation(got), platform::TIME_ZONE_ID_UNKNOWN);
        EXPECT_EQ(Ms(ZuluTime(At(2011, 7, 1, 12))), Ms(At(2011, 7, 1, 12) + bias / 1440.0));
        EXPECT_EQ(Ms(LocalTime(At(2011, 1, 1, 12))), Ms(At(2011, 1, 1, 12) - bias / 1440.0));
        EXPECT_EQ(InDayLightSavingLocalTime(At(2011, 7, 1)), 0);
        EXPECT_EQ(InDayLightSavingZuluTime(At(2011, 7, 1)), 0);
        EXPECT_EQ(MessageOf([] { DayLightSavingBegins(2011); }), "Zeitzone nicht feststellbar");
        EXPECT_EQ(MessageOf([] { DayLightSavingEnds(2011); }), "Zeitzone nicht feststellbar");
    }
    // A UTC machine: the terminal clocks can be set.
    for (const char* tz : {"UTC", "", "UTC0", ":Etc/UTC"}) {
        SCOPED_TRACE(tz);
        GivenTz zone(tz);
        TimeZoneInformation got;
        EXPECT_EQ(platform::GetTimeZoneInformation(got), platform::TIME_ZONE_ID_UNKNOWN);
        EXPECT_EQ(got.Bias, 0);
        EXPECT_NEAR(NowZuluTime(), UtcNow(), Secondes(5));
        EXPECT_NEAR(NowZuluTime(), Now(), Secondes(5));
    }
}

TEST(DaylightSaving, RulesOfAFixedYear) {
    TimeZoneInformation tzi = CentralEurope();
    tzi.DaylightDate.wYear = 2011;
    tzi.StandardDate.wYear = 2011;
    GivenZone zone(tzi);
    for (auto f : std::vector<void (*)()>{
             [] { DayLightSavingBegins(2011); }, [] { DayLightSavingEnds(2011); },
             [] { InDayLightSavingLocalTime(At(2011, 7, 1)); },
             [] { InDayLightSavingZuluTime(At(2011, 7, 1)); }, [] { ZuluTime(At(2011, 7, 1)); },
             [] { LocalTime(At(2011, 7, 1)); }}) {
        EXPECT_EQ(MessageOf(f), "Keine relativen Zeitangaben verfügbar");
    }
}

TEST(SystemZone, ReadFromTzAndZoneFiles) {
    // The zone file's rule, by name, by ":name" and by path.
    for (const char* tz :
         {"Europe/Berlin", ":Europe/Berlin", "/usr/share/zoneinfo/Europe/Berlin"}) {
        SCOPED_TRACE(tz);
        GivenTz zone(tz);
        TimeZoneInformation got;
        unsigned long id = platform::GetTimeZoneInformation(got);
        EXPECT_EQ(got.Bias, -60);
        EXPECT_EQ(got.DaylightBias, -60);
        EXPECT_EQ(got.DaylightDate.wMonth, 3);
        EXPECT_EQ(got.StandardDate.wMonth, 10);
        EXPECT_EQ(got.StandardDate.wHour, 3);
        EXPECT_EQ(DayLightSavingBegins(2011), At(2011, 3, 27, 2));
        EXPECT_NEAR(NowZuluTime(), UtcNow(), Secondes(5));
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        EXPECT_EQ(id, tm.tm_isdst > 0 ? platform::TIME_ZONE_ID_DAYLIGHT
                                      : platform::TIME_ZONE_ID_STANDARD);
    }
    {
        GivenTz zone(nullptr);  // /etc/localtime, whatever this machine has
        EXPECT_NEAR(NowZuluTime(), UtcNow(), Secondes(5));
    }

    struct Bad {
        const char* tz;
        const char* text;
    } bad[] = {
        {"Nowhere/Zone",
         "Zeitzone \"Nowhere/Zone\": weder eine Zeitzonendatei noch eine gültige TZ-Angabe"},
        {":Nowhere/Zone", "Zeitzone \"Nowhere/Zone\" nicht gefunden"},
        {"CET-1CEST,J60,J300", "ist als Windows-Zeitzone nicht darstellbar"},
        {"/etc/hostname", "ist keine TZif-Datei"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.tz);
        GivenTz zone(b.tz);
        TimeZoneInformation got;
        EXPECT_EQ(platform::GetTimeZoneInformation(got), platform::TIME_ZONE_ID_INVALID);
        EXPECT_NE(platform::TimeZoneErrorText().find(b.text), AnsiString::npos)
            << platform::TimeZoneErrorText();
        try {
            DayLightSavingBegins(2011);
            ADD_FAILURE() << "nothing raised";
        } catch (const EWin32Error& e) {
            EXPECT_NE(e.Message.find(b.text), AnsiString::npos) << e.Message;
        }
        // The current UTC time needs no zone.
        EXPECT_NEAR(NowZuluTime(), UtcNow(), Secondes(5));
    }
}

namespace {

void Put32(std::string& d, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) d += static_cast<char>(v >> shift & 0xFF);
}

// A TZif file with one local time type and no transitions; version '\0' or '2' (with footer).
std::string Tzif(char version, int32_t utoff, const std::string& name, const std::string& footer) {
    auto block = [&](std::string& d) {
        d += "TZif";
        d += version;
        d += std::string(15, '\0');
        for (uint32_t count : {0u, 0u, 0u, 0u, 1u, static_cast<uint32_t>(name.size() + 1)})
            Put32(d, count);
        Put32(d, static_cast<uint32_t>(utoff));
        d += '\0';  // isdst
        d += '\0';  // designation index
        d += name;
        d += '\0';
    };
    std::string d;
    block(d);
    if (version >= '2') {
        block(d);
        d += "\n" + footer + "\n";
    }
    return d;
}

}  // namespace

TEST(SystemZone, ZoneFilesOfEachVersion) {
    testing_support::TestRoot root;
    std::string dir = root / "zones";
    const unsigned long kStandardOrDaylight = 99;
    struct Case {
        const char* name;
        std::string content;
        unsigned long id;
        long bias;
    } cases[] = {
        {"Test/Version1", Tzif('\0', 3 * 3600, "MSK", ""), platform::TIME_ZONE_ID_UNKNOWN, -180},
        {"Test/EmptyFooter", Tzif('2', -4 * 3600, "-04", ""), platform::TIME_ZONE_ID_UNKNOWN, 240},
        {"Test/Footer", Tzif('3', 3600, "CET", "CET-1CEST,M3.5.0,M10.5.0/3"), kStandardOrDaylight,
         -60},
        {"Test/Truncated", Tzif('2', 3600, "CET", "CET-1").substr(0, 60),
         platform::TIME_ZONE_ID_INVALID, 0},
        {"Test/NoFooterEnd", Tzif('2', 3600, "CET", "CET-1").substr(0, 110),
         platform::TIME_ZONE_ID_INVALID, 0},
    };
    for (const auto& c : cases) testing_support::WriteTextFile(dir + "/" + c.name, c.content);
    setenv("TZDIR", dir.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GivenTz zone(c.name);
        TimeZoneInformation got;
        unsigned long id = platform::GetTimeZoneInformation(got);
        if (c.id == kStandardOrDaylight) {
            EXPECT_TRUE(id == platform::TIME_ZONE_ID_STANDARD ||
                        id == platform::TIME_ZONE_ID_DAYLIGHT);
        } else {
            EXPECT_EQ(id, c.id) << platform::TimeZoneErrorText();
        }
        if (id != platform::TIME_ZONE_ID_INVALID) {
            EXPECT_EQ(got.Bias, c.bias);
        }
    }
    unsetenv("TZDIR");
}

// Against the C library's own conversion, over years of instants and at every change, for zones
// of both hemispheres, with negative daylight saving, with half-hour and 45-minute offsets, and
// for zones whose changes the record cannot express (a change at 24:00, 26:00 or -1:00).
TEST(SystemZone, AgreesWithTheCLibrary) {
    struct Zone {
        const char* tz;
        int fromYear;  // the zone's present rule holds from then
    } zones[] = {
        {"Europe/Berlin", 1996},     {"Australia/Sydney", 2008}, {"Europe/Dublin", 1997},
        {"America/New_York", 2007},  {"Asia/Kolkata", 1971},     {"Pacific/Chatham", 2008},
        {"America/Sao_Paulo", 2020}, {"Asia/Jerusalem", 2013},   {"Africa/Cairo", 2023},
        {"America/Santiago", 2023},  {"America/Nuuk", 2024},
    };
    auto offset = [](std::time_t u) {
        std::tm tm{};
        localtime_r(&u, &tm);
        return tm.tm_gmtoff;
    };
    for (const auto& z : zones) {
        SCOPED_TRACE(z.tz);
        GivenTz zone(z.tz);
        int failures = 0;
        auto check = [&](std::time_t u) {
            std::tm tm{};
            localtime_r(&u, &tm);
            TDateTime local =
                At(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
            TDateTime utc = UnixTimeToTDateTime(static_cast<unsigned long>(u));
            if (Ms(LocalTime(utc)) != Ms(local)) {
                ADD_FAILURE() << "LocalTime of " << u;
                ++failures;
            }
            // ZuluTime away from the changes (the repeated hour has two answers).
            if (offset(u - 3 * 3600) == offset(u + 3 * 3600) && Ms(ZuluTime(local)) != Ms(utc)) {
                ADD_FAILURE() << "ZuluTime of " << u;
                ++failures;
            }
        };
        std::time_t from =
            static_cast<std::time_t>((EncodeDate(z.fromYear, 1, 1) - kUnixDateDelta) * 86400);
        std::time_t to =
            static_cast<std::time_t>((EncodeDate(2037, 12, 1) - kUnixDateDelta) * 86400);
        int changes = 0;
        for (std::time_t u = from, step = 29 * 3600 + 1237; u + step < to && failures < 5;
             u += step) {
            check(u);
            if (offset(u) == offset(u + step)) continue;
            std::time_t low = u, high = u + step;  // the change lies in (low, high]
            while (high - low > 1) {
                std::time_t mid = low + (high - low) / 2;
                (offset(mid) == offset(low) ? low : high) = mid;
            }
            ++changes;
            for (std::time_t d : {-3601, -1, 0, 1, 1799, 3599, 3600}) check(high + d);
        }
        EXPECT_EQ(changes > 0,
                  AnsiString(z.tz) != "Asia/Kolkata" && AnsiString(z.tz) != "America/Sao_Paulo");
    }
}
