#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/DataFolders.h"
#include "foundation/Files.h"
#include "foundation/TIniFileEx.h"
#include "platform/FileSystem.h"
#include "testing/FastRoot.h"
#include "testing/Processes.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

using testing_support::RaisedMessage;
using testing_support::ReadTextFile;
using testing_support::TestRoot;
using testing_support::WriteTextFile;

TEST(IniFileEx, ReadWritesTheMissingDefault) {
    TestRoot root;
    TIniFileEx ini(root / "a.ini");
    EXPECT_EQ(ini.Read("Allgemein\\PollingZyklusProTerminalSek", 60), 60);
    EXPECT_EQ(ReadTextFile(ini.FileName), "[Allgemein]\nPollingZyklusProTerminalSek=60\n");

    EXPECT_EQ(ini.Read("Protocol\\Default\\RowMax", 1000), 1000);  // section "Protocol\Default"
    EXPECT_EQ(ini.Read("Name", "x"), "x");  // the section with the empty name
    EXPECT_TRUE(ini.Read("Allgemein\\Flag", true));
    EXPECT_EQ(ini.Read("Allgemein\\PollingZyklusProTerminalSek", 5), 60);
    EXPECT_EQ(ReadTextFile(ini.FileName),
              "[Allgemein]\nPollingZyklusProTerminalSek=60\nFlag=1\n"
              "[Protocol\\Default]\nRowMax=1000\n[]\nName=x\n");
    EXPECT_TRUE(ini.SectionOfExists("Protocol\\Default\\Other"));
    EXPECT_FALSE(ini.SectionOfExists("Protocol\\Other"));
}

TEST(IniFileEx, PresentValuesAreNotReplaced) {
    TestRoot root;
    const char* content =
        "; settings\r\n[Service]\r\nWord = abc \r\nEmpty=\r\nHex=0x1F\r\nDollar=$10\r\nQuoted=\"a "
        "b\"\r\n"
        "[service ]\r\nWord=second section\r\n";
    TIniFileEx ini(WriteTextFile(root / "b.ini", content));
    EXPECT_FALSE(ini.Read("Service\\Word", false));  // no number: the default, nothing written
    EXPECT_EQ(ini.Read("SERVICE\\word", AnsiString("d")), "abc");
    EXPECT_EQ(ini.Read("Service\\Empty", AnsiString("d")), "");
    EXPECT_EQ(ini.Read("Service\\Empty", 7), 7);
    EXPECT_EQ(ini.Read("Service\\Hex", 0), 31);
    EXPECT_EQ(ini.Read("Service\\Dollar", 0), 16);
    EXPECT_EQ(ini.Read("Service\\Quoted", ""), "a b");
    EXPECT_EQ(ReadTextFile(ini.FileName), content);
    std::vector<AnsiString> sections;
    ini.ReadSections(sections);
    EXPECT_EQ(sections, std::vector<AnsiString>{"Service"});  // "[service ]" names it again

    ini.Write("Service\\Empty", 3);  // in place, the rest of the file as it was
    ini.Write("Service\\Multi", "one\r\ntwo");
    ini.Delete("Service\\Word");
    EXPECT_EQ(
        ReadTextFile(ini.FileName),
        "; settings\n[Service]\nEmpty=3\nHex=0x1F\nDollar=$10\nQuoted=\"a b\"\nMulti=one  two\n"
        "[service ]\nWord=second section\n");
}

TEST(IniFileEx, OtherTypes) {
    TestRoot root;
    TIniFileEx ini(root / "c.ini");
    EXPECT_DOUBLE_EQ(ini.Read("F\\Pi", 3.25), 3.25);
    EXPECT_EQ(ini.Read("F\\Pi", AnsiString()), "3,25");
    TDateTime t = EncodeDateTime(2011, 7, 1, 12, 34, 56, 0);
    EXPECT_EQ(ini.ReadDateTime("F\\When", t), t);
    EXPECT_EQ(ini.ReadDateTime("F\\When", 0), t);

    unsigned char block[3] = {0x01, 0xFF, 0x10}, back[3] = {};
    ini.Write("F\\Block", block, 3);
    EXPECT_EQ(ini.Read("F\\Block", AnsiString()), "01FF1010");
    ini.Read("F\\Block", back, 3);
    EXPECT_EQ(std::vector<unsigned char>(back, back + 3),
              std::vector<unsigned char>(block, block + 3));
    EXPECT_THROW(ini.Read("F\\Block", back, 2), EWin32Error);
    EXPECT_THROW(ini.Read("F\\Missing", back, 2), EWin32Error);
    EXPECT_FALSE(ini.ValueExists("F\\Missing"));  // the binary read writes no default
}

TEST(IniFileEx, FileNamesAndFolders) {
    TestRoot root;
    EXPECT_EQ(TIniFileEx::GetIniFileName(nullptr, "", TIniFileEx::ApplicationFolderLocation, ""),
              ApplicationFolder() + "/foundation_IniFileExTest.INI");
    EXPECT_EQ(TIniFileEx::GetIniFileName(nullptr, "", TIniFileEx::DataFolderLocation, ""),
              root / "var/lib/foundation_IniFileExTest/foundation_IniFileExTest.INI");
    TIniFileEx shared(nullptr, "TaldoDownloadV353.INI", TIniFileEx::DataFolderLocation, "Norvale");
    EXPECT_EQ(shared.FileName, root / "var/lib/Norvale/TaldoDownloadV353.INI");
    EXPECT_EQ(RaisedMessage([] {
                  TIniFileEx(nullptr, "sub/x.ini", TIniFileEx::DataFolderLocation, "Norvale");
              }),
              "Verzeichnis für Ini-Datei >" + root / "var/lib/Norvale/sub" +
                  "< konnte nicht gefunden werden");
    TIniFileEx missing(root / "nofolder/x.ini");
    EXPECT_THROW(missing.Write("A\\B", 1), EIniFileException);
    EXPECT_THROW(missing.Read("A\\B", AnsiString("d")), EIniFileException);
}

TEST(IniFileEx, ProcessesWritingAtOnceLoseNothing) {
    TestRoot root;
    AnsiString path = root / "shared.ini";
    const int children = 4, keys = 25;
    std::vector<pid_t> pids;
    for (int c = 0; c < children; ++c) {
        pid_t pid = ::fork();
        if (pid == 0) {
            TIniFileEx ini(path);
            int bad = 0;
            for (int k = 0; k < keys; ++k) {
                AnsiString key = "S\\c" + std::to_string(c) + "_" + std::to_string(k);
                if (ini.Read(key, k) != k) ++bad;             // default written back
                ini.Write(key + "w", k * 10);                 // a plain write
                if (ini.Read("Common\\Value", c) < 0) ++bad;  // everyone reads, one default wins
            }
            ::_exit(bad);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TIniFileEx ini(path);
    for (int c = 0; c < children; ++c)
        for (int k = 0; k < keys; ++k) {
            AnsiString key = "S\\c" + std::to_string(c) + "_" + std::to_string(k);
            EXPECT_TRUE(ini.ValueExists(key)) << key;
            EXPECT_EQ(ini.Read(key + "w", -1), k * 10) << key;
        }
    std::vector<AnsiString> common;
    ini.ReadSection("Common", common);
    EXPECT_EQ(common.size(), 1u);
}

// The lock is a file beside the ini file that the saves never replace: however often the others
// replace the file, a writer waits its turn and never fails for a lost race. (Three processes:
// with a lock on the ini file itself, two lose such a race now and then, three nearly always.)
TEST(IniFileEx, ProcessesWritingThousandsOfTimesNeverFail) {
    testing_support::FastRoot root;
    AnsiString path = root / "TaldoDownloadV353.INI";
    const int processes = 3, writes = 2000;
    auto codes = testing_support::RunInChildren(processes, [&](int c) {
        TIniFileEx ini(path);
        AnsiString own = "Protocol\\Writer" + std::to_string(c) + "\\RowCurrent";
        int failed = 0;
        for (int i = 0; i < writes; ++i) {
            try {
                ini.Write(own, i + 1);
                if (i % 100 == 0)
                    ini.Read("Defaults\\c" + std::to_string(c) + "_" + std::to_string(i), i);
            } catch (const EIniFileException& e) {
                if (failed++ == 0) std::fprintf(stderr, "%s\n", e.Message.c_str());
            }
        }
        return failed == 0 ? 0 : 1;
    });
    EXPECT_EQ(codes, std::vector<int>(processes, 0));
    TIniFileEx ini(path);
    for (int c = 0; c < processes; ++c) {
        AnsiString section = "Protocol\\Writer" + std::to_string(c);
        EXPECT_EQ(ini.Read(section + "\\RowCurrent", -1), writes) << section;
        for (int i = 0; i < writes; i += 100)
            EXPECT_TRUE(
                ini.ValueExists("Defaults\\c" + std::to_string(c) + "_" + std::to_string(i)));
    }
    EXPECT_TRUE(platform::RegularFileExists(path + ".lock"));
}

// Names that would write other lines or could never be read back are refused before anything
// is written; blanks around names do not count.
TEST(IniFileEx, NamesThatCannotBeReadBackAreRefused) {
    TestRoot root;
    const std::string content = "[Allgemein]\nPollingZyklusProTerminalSek=60\n";
    TIniFileEx ini(WriteTextFile(root / "a.ini", content));
    struct Case {
        const char* section;
        const char* ident;
        const char* message;
    } cases[] = {
        {"Allgemein", "x\n[Service]\nIniFilePath", "Wertname >x\n[Service]\nIniFilePath<"},
        {"Allgemein", "a\rb", "Wertname >a\rb<"},
        {"All]gemein", "Key", "Abschnittsname >All]gemein<"},
        {"Allgemein\n[Service", "Key", "Abschnittsname >Allgemein\n[Service<"},
        {"Allgemein", "a=b", "Wertname >a=b<"},
        {"Allgemein", "[Key", "Wertname >[Key<"},
        {"Allgemein", " ;Key", "Wertname >;Key<"},
    };
    for (const auto& c : cases) {
        std::string expected =
            std::string(c.message) + " für Ini-Datei '" + ini.FileName + "' ungültig";
        EXPECT_EQ(
            RaisedMessage<EIniFileException>([&] { ini.WriteString(c.section, c.ident, "v"); }),
            expected);
        EXPECT_EQ(RaisedMessage<EIniFileException>([&] { ini.ReadOrAdd(c.section, c.ident, "v"); }),
                  expected);
        EXPECT_EQ(RaisedMessage<EIniFileException>([&] { ini.DeleteKey(c.section, c.ident); }),
                  expected);
    }
    EXPECT_EQ(RaisedMessage<EIniFileException>([&] { ini.Write("Allgemein\\a=b", 1); }),
              "Wertname >a=b< für Ini-Datei '" + ini.FileName + "' ungültig");
    EXPECT_EQ(ReadTextFile(ini.FileName), content);
    EXPECT_FALSE(platform::PathExists(ini.FileName + ".lock"));

    // Outer blanks: one value, found under its plain name, written once however often.
    for (int i = 0; i < 3; ++i) ini.WriteInteger(" Allgemein ", " Intervall ", i);
    EXPECT_EQ(ini.Read("Allgemein\\Intervall", -1), 2);
    EXPECT_EQ(ini.ReadInteger("  Allgemein", "Intervall  ", -1), 2);
    EXPECT_EQ(ReadTextFile(ini.FileName), content + "Intervall=2\n");
}

TEST(IniFileEx, FileNameWithNulIsRefused) {
    TestRoot root;
    AnsiString cut = WriteTextFile(root / "a.ini", "[S]\nK=1\n");
    TIniFileEx ini(cut + std::string(1, '\0') + ".other");
    EXPECT_THROW(ini.Write("S\\K", 2), EIniFileException);
    EXPECT_THROW(ini.Read("S\\New", 2), EIniFileException);
    EXPECT_EQ(ReadTextFile(cut), "[S]\nK=1\n");
    EXPECT_FALSE(platform::PathExists(cut + ".lock"));
}
