#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/Crypto.h"
#include "platform/DateTime.h"
#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "platform/WinError.h"
#include "platform/WindowsVersion.h"

TEST(Format, FormsOfTheClassLibrary) {
    struct Case {
        AnsiString got, want;
    } cases[] = {
        {Format("%s inaktiv (Timeout)", AnsiString("Loader")), "Loader inaktiv (Timeout)"},
        {Format("%d|%5d|%-5d|%.3d", 7, 42, 42, 5), "7|   42|42   |005"},
        {Format("%u", -1), "4294967295"},
        {Format("%x|%X|%.4X", 255, 255, 10), "ff|FF|000A"},
        {Format("%8.2f|%.1f|%f", 3.14159, 2.25, 1.0), "    3,14|2,3|1,00"},
        {Format("%*d|%-*s|", 4, 7, 3, "a"), "   7|a  |"},
        {Format("%.2s|%s", "abc", 'x'), "ab|x"},
        {Format("%1:s %0:s", "a", "b"), "b a"},
        {Format("100%%"), "100%"},
        {Format("%n", 1234567.5), "1.234.567,50"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_THROW(Format("%d", "text"), EConvertError);
    EXPECT_THROW(Format("%s %s", "one"), EConvertError);
}

TEST(Format, GeneralFloatWritesTheExponentWithoutSignAndLeadingZeros) {
    struct Case {
        double value;
        const char* want;
    } cases[] = {
        {1e20, "1E20"},
        {-1.2e-5, "-1,2E-5"},
        {1e-100, "1E-100"},
        {1.5e300, "1,5E300"},
        {1e15, "1E15"},
        {1e14, "100000000000000"},
        {0.0001, "0,0001"},
        {0.00001, "1E-5"},
        {2.5, "2,5"},
        {0, "0"},
        {123456789012345678.0, "1,23456789012346E17"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToStr(c.value), c.want) << c.value;
        EXPECT_EQ(Format("%g", c.value), c.want) << c.value;
    }
}

TEST(DateTime, EncodeDecodeAndFormat) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1970, 1, 1), kUnixDateDelta);
    TDateTime t = EncodeDateTime(2011, 7, 1, 12, 34, 56, 789);
    int y, m, d, h, n, s, ms;
    DecodeDateTime(t, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, ms}),
              (std::vector<int>{2011, 7, 1, 12, 34, 56, 789}));
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", t), "01.07.2011 12:34:56.789");
    EXPECT_EQ(FormatDateTime("hh:mm", t), "12:34");
    EXPECT_EQ(DateTimeToStr(EncodeDate(2011, 7, 1)), "01.07.2011");
    EXPECT_EQ(DayOfWeek(EncodeDate(2011, 7, 3)), 1);  // a Sunday
    // Before 1899-12-30 the fraction is still the time of day.
    DecodeDateTime(-1.25, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::vector<int>{y, m, d, h}), (std::vector<int>{1899, 12, 29, 6}));
    EXPECT_EQ(IncMonth(EncodeDate(2011, 1, 31), 1), EncodeDate(2011, 2, 28));
    EXPECT_THROW(EncodeDate(2011, 2, 29), EConvertError);
}

TEST(Text, ConversionsAndCodePage) {
    EXPECT_EQ(StrToInt(" 42 "), 42);
    EXPECT_EQ(StrToInt("$1F"), 31);
    EXPECT_THROW(StrToInt("4x"), EConvertError);
    EXPECT_EQ(StrToIntDef("", -1), -1);
    EXPECT_EQ(UpperCase("Grüße"), "GRÜßE");
    EXPECT_TRUE(SameText("ÄBC", "äbc"));
    EXPECT_EQ(Utf8ToCp1252("Grüße €Ω"),
              "Gr\xFC\xDF"
              "e \x80?");
    EXPECT_EQ(Cp1252ToUtf8("Gr\xFC\xDF"
                           "e \x80"),
              "Grüße €");
    // Every byte survives the way there and back, the five the code page leaves free included.
    std::string everyByte;
    for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(everyByte)), everyByte);
    EXPECT_EQ(Utf8ToCp1252("\u0080\u0081"), "?\x81");  // U+0080 is no character of the code page
    EXPECT_EQ(WideToUtf8(Utf8ToWide("aä€😀")), "aä€😀");
    EXPECT_EQ(Utf8CutLength("aä", 2), 1u);  // never cut inside a character
}

TEST(StringTable, NativeTableAndMissingNumbers) {
    EXPECT_EQ(LoadStr(22006), "Abbruch durch Benutzer");
    EXPECT_EQ(LoadStr(22012), " gestartet ...");
    EXPECT_EQ(LoadStr(999999), "");
    auto map = platform::ParseStringTable("# c\n1=a\\nb\r\n2=x\\\\y\n");
    EXPECT_EQ(map.at(1), "a\nb");
    EXPECT_EQ(map.at(2), "x\\y");
    EXPECT_THROW(platform::ParseStringTable("nonsense"), Exception);
    auto english =
        std::make_shared<platform::StringMap>(platform::StringMap{{22006, "Aborted by user"}});
    platform::SetCurrentStrings(english);
    EXPECT_EQ(LoadStr(22006), "Aborted by user");
    EXPECT_EQ(LoadStr(22013), " beendet.");  // missing in the module: native text
    platform::SetCurrentStrings(nullptr);
    EXPECT_EQ(LoadStr(22006), "Abbruch durch Benutzer");
}

TEST(Dispatcher, SynchronizeRunsOnMainThreadAndCarriesExceptions) {
    platform::SetMainThread();
    std::thread::id ranOn;
    std::atomic<bool> threw{false};
    std::thread worker([&] {
        platform::Synchronize([&] { ranOn = std::this_thread::get_id(); });
        try {
            platform::Synchronize([] { throw Exception("boom"); });
        } catch (const Exception& e) {
            threw = e.Message == "boom";
        }
    });
    int rounds = 0;
    while (!threw && rounds++ < 500) platform::WaitAndProcessMessages(10);
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(threw);
}

TEST(WinError, ErrnoMapAndTexts) {
    EXPECT_EQ(WinErrorFromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(WinErrorFromErrno(EWOULDBLOCK), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(WinErrorFromErrno(ECONNREFUSED, true), WSAECONNREFUSED);
    AnsiString text;
    EXPECT_TRUE(SystemErrorText(5, text));
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_FALSE(SystemErrorText(123456, text));
}

TEST(WindowsVersion, NtFamilyAfterVista) {
    struct Case {
        unsigned long platformId, major, minor;
        int xpOrHigher;
    } cases[] = {{2, 5, 0, 0}, {2, 5, 1, 1}, {2, 5, 2, 1}, {2, 6, 0, 1}, {1, 6, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(IsWindowsXPOrHigher(c.platformId, c.major, c.minor), c.xpOrHigher)
            << c.platformId << " " << c.major << "." << c.minor;
    EXPECT_EQ(IsThisWindowsNT(), 1);
    EXPECT_EQ(IsThisWindowsXPOrHigher(), 1);
    EXPECT_EQ(IsThisWindowsVistaOrHigher(), 1);
    EXPECT_EQ(IsThisWindowsXPPersonalEdition() + IsThisWindowsVista() + IsThisWindows7(), 0);
}

TEST(Crypto, Md5AndRc4GiveTheKnownValues) {
    auto hex = [](const uint8_t* p, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += IntToHex(p[i], 2);
        return LowerCase(out);
    };
    struct Case {
        std::string text, digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},  // one last block
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},  // the length needs two
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        auto d = platform::Md5(c.text.data(), c.text.size());
        EXPECT_EQ(hex(d.data(), d.size()), c.digest) << c.text.size();
    }
    // RC4 with the key "Key": one stream, also when applied in pieces.
    std::string plain = "Plaintext";
    std::string data = plain;
    platform::Rc4 stream(reinterpret_cast<const uint8_t*>("Key"), 3);
    stream.Apply(reinterpret_cast<uint8_t*>(data.data()), 4);
    stream.Apply(reinterpret_cast<uint8_t*>(data.data()) + 4, data.size() - 4);
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
              "bbf316e8d940af0ad3");
}
