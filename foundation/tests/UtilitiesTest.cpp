#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "foundation/FileCopy.h"
#include "foundation/SystemQueries.h"
#include "foundation/Utilities.h"
#include "platform/Clock.h"
#include "platform/WinError.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

using testing_support::RaisedMessage;
using testing_support::TestRoot;
using testing_support::WriteTextFile;

TEST(Utilities, ParseString) {
    struct Case {
        const char* text;
        const char* delimiters;
        int index, rest;
        const char* want;
    } cases[] = {
        {"a;b;c", ";", 1, 0, "b"},
        {"a;b;c", ";", 2, 0, "c"},
        {"a;b;c", ";", 5, 0, ""},
        {"a;b;c", ";", 0, 1, "a;b;c"},
        {";;a; b ;c", ";", 1, 0, "b"},
        {"abc", ";", 0, 0, "abc "},  // token 0 keeps the appended blank
        {"one\ntwo\r\nthree", "\n", 1, 0, "two"},
        {"one\ntwo\r\nthree", "\n", 2, 0, "three"},
        // The rest follows the token where it stands, not the first occurrence of its text.
        {"ab;a;x", ";", 1, 1, "a;x"},
        {"k=v=w", "=", 1, 1, "v=w"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseString(c.text, c.delimiters, c.index, c.rest), c.want)
            << c.text << " #" << c.index;
}

TEST(Utilities, BitArrayAndByteOrder) {
    BitArray bits(12);
    EXPECT_EQ(bits.Bytes(), 2u);
    for (int i = 0; i < 12; ++i) EXPECT_FALSE(bits[i]);
    bits = static_cast<unsigned short>(0xABCD);
    EXPECT_TRUE(bits[0]);
    EXPECT_FALSE(bits[1]);
    EXPECT_EQ(static_cast<unsigned long>(bits), 0xABCDu);
    bits[1] = true;
    EXPECT_EQ(static_cast<unsigned short>(bits), 0xABCF);
    EXPECT_EQ(RaisedMessage<EConvertError>([&] { bits = 0x1UL; }), "Bit-Array für ULONG zu klein");

    BitArray wide(40);
    EXPECT_EQ(RaisedMessage<EConvertError>([&] { (void)static_cast<unsigned long>(wide); }),
              "Bit-Array für ULONG zu gross");
    EXPECT_EQ(RaisedMessage<EConvertError>([&] { (void)static_cast<unsigned short>(wide); }),
              "Bit-Array für USHORT zu gross");
    BitArray none(0);
    EXPECT_EQ(RaisedMessage<EConvertError>([&] { none = static_cast<unsigned char>(1); }),
              "Bit-Array für BYTE zu klein");
    unsigned char raw[2] = {0x01, 0x80};
    BitArray copy(raw, 2);
    EXPECT_TRUE(copy[0]);
    EXPECT_TRUE(copy[15]);

    EXPECT_EQ(ToBigEndian(static_cast<unsigned short>(0x1234)), 0x3412);
    unsigned char src[3] = {1, 2, 3}, dst[3] = {};
    ToBigEndian(dst, src, 3);
    EXPECT_EQ(std::vector<int>(dst, dst + 3), (std::vector<int>{3, 2, 1}));
}

TEST(Utilities, LanguageAbbrevFromTheLocale) {
    struct Case {
        const char* lang;
        const char* want;
    } cases[] = {{"de_DE.UTF-8", "DEU"}, {"de_AT", "DEA"},      {"en_GB.UTF-8", "ENG"},
                 {"en_US", "ENU"},       {"fr_FR@euro", "FRA"}, {"C", "ENU"}};
    const char* saved[3] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
    std::string keep[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "",
                           saved[2] ? saved[2] : ""};
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    for (const auto& c : cases) {
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(LanguageAbbrev(), c.want) << c.lang;
    }
    const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (int i = 0; i < 3; ++i)
        if (saved[i])
            ::setenv(names[i], keep[i].c_str(), 1);
        else
            ::unsetenv(names[i]);
    EXPECT_THROW(ShellOpenDocument(nullptr, "/nonexistent/manual.pdf", 3), EWin32ErrorEx);
}

TEST(Utilities, DocumentsOpenWithTheDesktopsHandler) {
    struct Desktop : TToolRunner {
        int Run(const std::vector<AnsiString>&, const AnsiString&) override { return 1; }
        void Start(const std::vector<AnsiString>& argv) override {
            if (argv[1].find("kein") != AnsiString::npos) throw EWin32ErrorEx(ERROR_FILE_NOT_FOUND);
            started.push_back(argv);
        }
        std::vector<std::vector<AnsiString>> started;
    } desktop;
    testing_support::TestRoot root;
    const AnsiString manual = testing_support::WriteTextFile(root / "Handbuch.pdf", "%PDF");
    const AnsiString none = testing_support::WriteTextFile(root / "kein Programm.xyz", "");
    SetToolRunner(&desktop);
    ShellOpenDocument(nullptr, manual, 1);
    EXPECT_EQ(desktop.started, (std::vector<std::vector<AnsiString>>{{"xdg-open", manual}}));
    EXPECT_EQ(testing_support::RaisedCode([&] { ShellOpenDocument(nullptr, none, 1); }), 31u);
    SetToolRunner(nullptr);
}

TEST(SystemQueries, NamesRightsAndEnvironment) {
    EXPECT_FALSE(UserName().empty());
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(ComputerName(), host);
    EXPECT_EQ(IsAdministratorsMember(), ::geteuid() == 0 ? 1 : 0);

    EXPECT_EQ(IsWinEnviroment("TALDO_NOT_SET"), 0);
    EXPECT_EQ(RaisedMessage<EWin32Error>([] { WinEnviroment("TALDO_NOT_SET"); }),
              "Umgebungsvariabel 'TALDO_NOT_SET' nicht gefunden");
    WinEnviroment("TALDO_SET", "abc");
    EXPECT_EQ(WinEnviroment("TALDO_SET"), "abc");
    EXPECT_EQ(IsWinEnviroment("TALDO_SET"), 4);
    ::unsetenv("TALDO_SET");

    struct Key {
        char in, out;
    } dec[] = {{'5', '5'}, {'*', '*'}, {8, 8}, {'a', 0}, {'-', 0}},
      hex[] = {{'b', 'B'}, {'F', 'F'}, {'9', '9'}, {'g', 0}, {'*', '*'}};
    for (auto k : dec) {
        char c = k.in;
        FilterDecKeyPress(c);
        EXPECT_EQ(c, k.out) << k.in;
    }
    for (auto k : hex) {
        char c = k.in;
        FilterHexKeyPress(c);
        EXPECT_EQ(c, k.out) << k.in;
    }
    EXPECT_EQ(RaisedMessage([] { IsCDromDrive('1'); }), "Laufwerk-Buchstabe ungültig");
    EXPECT_EQ(RaisedMessage([] { IsCDromDrive('d'); }), "Laufwerk-Buchstabe nicht verfügbar");
    EXPECT_EQ(StringOfChar('-', 3), "---");
}

TEST(SystemQueries, ProcessExecuteSync) {
    TestRoot root;
    std::vector<AnsiString> two = {"a", "b c"};
    EXPECT_EQ(ProcessCommandLine("/bin/prog", &two, 1), "\"/bin/prog\" \"a\" \"b c\"");
    EXPECT_EQ(ProcessCommandLine("/bin/prog", &two, 0), "\"/bin/prog\" a b c");
    EXPECT_EQ(ProcessCommandLine("/bin/prog", nullptr, 0), "\"/bin/prog\"");

    std::vector<AnsiString> ten(10, "x");
    std::atomic<int> abort{0};
    EXPECT_EQ(RaisedMessage([&] { ProcessExecuteSync("/bin/sh", &ten, &abort, 10, 1); }),
              "Zuviele Parameter '10' (max. 9)");
    EXPECT_EQ(RaisedMessage([&] { ProcessExecuteSync(root / "none", nullptr, &abort, 10, 1); }),
              "Programmdatei '" + root / "none" + "' nicht gefunden");

    // Quoted parameters arrive whole; unquoted ones split at blanks.
    AnsiString script = WriteTextFile(root / "count.sh", "#!/bin/sh\nexit $#\n");
    ::chmod(script.c_str(), 0755);
    EXPECT_EQ(ProcessExecuteSync(script, &two, &abort, 10, 1), 2);
    EXPECT_EQ(ProcessExecuteSync(script, &two, &abort, 10, 0), 3);

    std::vector<AnsiString> sleep = {"-c", "exec >/dev/null 2>&1; sleep 3"};
    {
        // The abort is seen at the next look, 100 ms on, while the program still runs.
        platform::TestClock clock;
        std::thread setter([&] {
            clock.WaitForSleepers(1);
            abort = 1;
            clock.Advance(100);
        });
        EXPECT_THROW(ProcessExecuteSync("/bin/sh", &sleep, &abort, 10, 1), EUserAbort);
        setter.join();
        EXPECT_EQ(clock.MonotonicMs(), 100);
    }
    EXPECT_EQ(ProcessExecuteSync("/bin/true", nullptr, nullptr, 10, 0), 259);
}
