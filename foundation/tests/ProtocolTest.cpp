/*
 * Tests the CSV logs written by ProtocolComment, ProtocolError, ProtocolException and
 * ProtocolClear, and the row helpers BuildRow, CleanText and RowTimeOf. Each test gets a fresh
 * TestRoot, a TIniFileEx on its prog.ini in the global IniFileEx, and ScriptedMessageBoxes that
 * record boxes. Each log keeps RowCurrent, ColumnWidth and RowMax in that ini under
 * Protocol\\<name>. A log is a 79-byte header followed by rows of one fixed width, so row r starts
 * at 79 + r * width. The tests cover wrapping, clamping of odd settings, finding the position from
 * row times, failure reporting, concurrent writers and healing a half-created log.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "foundation/DataFolders.h"
#include "foundation/ExceptionEx.h"
#include "foundation/TIniFileEx.h"
#include "foundation/Tprotocol.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/ProgramKind.h"
#include "platform/SharedFile.h"
#include "testing/FileHolder.h"
#include "testing/Processes.h"
#include "testing/TestRoot.h"

using testing_support::FileHolder;
using testing_support::ReadTextFile;
using testing_support::RunInChildren;
using testing_support::TestRoot;
using testing_support::WriteTextFile;

namespace {

// 12+12+8+10+12+12+13 = 79 bytes, the header size the tests also write as 79u.
const std::string kHeader =
    "\"Numerator\",\"ErrorFlag\",\"Datum\",\"Vorgang\",\"Botschaft\",\"erweitert\","
    "\"Exception\"\r\n";

class Protocol : public ::testing::Test {
  protected:
    void SetUp() override { IniFileEx = new TIniFileEx(root / "prog.ini"); }
    // Resets the window flag so a test that sets it cannot change how failures are shown in later
    // tests.
    void TearDown() override {
        delete IniFileEx;
        IniFileEx = nullptr;
        platform::SetProgramWithoutWindow(false);
    }
    // Row r of a log with the given width.
    std::string Row(const std::string& file, int r, int width = 250) {
        // Offsets assume every row has the given width, which holds because the log code pads each
        // row to it.
        return ReadTextFile(file).substr(kHeader.size() + static_cast<size_t>(r) * width, width);
    }
    std::string Pattern(const std::string& numerator, const std::string& rest) {
        return "\"" + numerator + "\",\"" + rest;
    }

    TestRoot root;
    platform::ScriptedMessageBoxes boxes;
};

// '9' stands for any digit.
bool MatchesMask(const std::string& text, const std::string& mask) {
    // Different lengths never match; '9' accepts exactly one ASCII digit.
    if (text.size() != mask.size()) return false;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                           : text[i] != mask[i])
            return false;
    return true;
}

}  // namespace

// A name of "" and folder of "" give PROTOCOL.CSV in the application data folder and the ini
// section Default.
TEST_F(Protocol, FirstRecordOfANewDefaultLog) {
    ProtocolComment(nullptr, "Programmstart", "Benuzter= x", "", "", "");
    std::string file = ApplicationDataFolder() + "/PROTOCOL.CSV", bytes = ReadTextFile(file);
    ASSERT_EQ(bytes.size(), 79u + 250u);
    EXPECT_EQ(bytes.substr(0, 79), kHeader);
    std::string row = bytes.substr(79);
    // Numerator, then the flag " " of a comment, then the opening quote of the date.
    EXPECT_EQ(row.substr(0, 14), "\"000000\",\" \",\"");
    // The quoted date field runs from offset 13 to 34.
    EXPECT_TRUE(MatchesMask(row.substr(13, 21), "\"99/99/9999 99:99:99\"")) << row;
    std::string fields = ",\"Programmstart\",\"Benuzter= x\",\"\",\"\"";
    EXPECT_EQ(row.substr(34, fields.size()), fields);
    // 250 = 248 bytes of padded content + CRLF.
    EXPECT_EQ(row.substr(34 + fields.size()), std::string(248 - 34 - fields.size(), ' ') + "\r\n");
    // RowCurrent is the row the next record takes; the defaults are width 250 and a ring of 1000
    // rows.
    EXPECT_EQ(IniFileEx->Read("Protocol\\Default\\RowCurrent", -1), 1);
    EXPECT_EQ(IniFileEx->Read("Protocol\\Default\\ColumnWidth", -1), 250);
    EXPECT_EQ(IniFileEx->Read("Protocol\\Default\\RowMax", -1), 1000);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// At width 48 a row holds the 9-byte numerator, 37 bytes of text and CRLF.
TEST_F(Protocol, RowsAreCutAtCharactersAndPadded) {
    struct Case {
        int row;
        std::string text;
        int width;
        std::string want;
    } cases[] = {
        {7, "\"a\"", 48, "\"000007\",\"a\"" + std::string(34, ' ') + "\r\n"},
        // 46 bytes fit exactly; one more cuts to 45 and a closing quote.
        {0, std::string(37, 'x'), 48, "\"000000\"," + std::string(37, 'x') + "\r\n"},
        {0, std::string(38, 'x'), 48, "\"000000\"," + std::string(36, 'x') + "\"\r\n"},
        // "ä" is two bytes: it is not cut in half, the row is padded to its width.
        {0, std::string(35, 'x') + "äb", 48, "\"000000\"," + std::string(35, 'x') + "\" \r\n"},
        {123456, "", 48, "\"123456\"," + std::string(37, ' ') + "\r\n"},
    };
    for (const auto& c : cases) {
        std::string row = ProtokollStream::BuildRow(c.row, c.text, c.width);
        EXPECT_EQ(row, c.want);
        EXPECT_EQ(row.size(), static_cast<size_t>(c.width));
    }
}

// A CRLF or a run of line breaks becomes ", ", a break right after a quote is dropped, and a tab
// becomes ".". Bytes of 0x7F and above pass unchanged.
TEST_F(Protocol, CharacterCleaning) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\"two\r\nwords\"", "\"two, words\""},
        {"a\tb", "a.b"},
        {"\"\nx\"", "\"x\""},
        {"a\n\nb", "a, b"},
        {"\r", ", "},
        {"äö\x7f", "äö\x7f"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProtokollStream::CleanText(c.in), c.out) << c.in;
}

// With RowMax 3 the fourth record wraps to row 0. That row gets the error flag "*" and P3, and the
// file stays at three rows.
TEST_F(Protocol, RingWrapsAfterRowMax) {
    AnsiString folder = root.Path();
    IniFileEx->Write("Protocol\\Ring\\RowMax", 3);
    for (int i = 0; i < 4; ++i)
        ProtocolError(nullptr, "P" + std::to_string(i), "m", "e", "Ring", folder);
    std::string file = folder + "/PROTOCOL-Ring.CSV";
    EXPECT_EQ(ReadTextFile(file).size(), 79u + 3 * 250u);
    EXPECT_EQ(Row(file, 0).substr(0, 14), "\"000000\",\"*\",\"");
    EXPECT_NE(Row(file, 0).find("\"P3\""), std::string::npos);
    EXPECT_NE(Row(file, 1).find("\"P1\""), std::string::npos);
    EXPECT_EQ(IniFileEx->Read("Protocol\\Ring\\RowCurrent", -1), 1);
}

// Width 5 is raised to 48 and RowCurrent -4 is raised to 0. The huge RowMax is lowered to a ring
// that is smaller than 150000.
TEST_F(Protocol, ValuesThatWouldBreakTheLayoutAreClamped) {
    AnsiString folder = root.Path(), file = folder + "/PROTOCOL-Odd.CSV";
    IniFileEx->Write("Protocol\\Odd\\ColumnWidth", 5);
    IniFileEx->Write("Protocol\\Odd\\RowCurrent", -4);
    IniFileEx->Write("Protocol\\Odd\\RowMax", 2000000000);
    ProtocolComment(nullptr, "p", "m", "e", "Odd", folder);
    EXPECT_EQ(ReadTextFile(file).size(), 79u + 48u);
    // 13 bytes: numerator, comma and the quoted comment flag.
    EXPECT_EQ(Row(file, 0, 48).substr(0, 13), "\"000000\",\" \",");
    EXPECT_EQ(IniFileEx->Read("Protocol\\Odd\\RowCurrent", -1), 1);
    // Beyond the largest ring: back to row 0, which the ring, not yet full, has already written;
    // the record goes after it.
    IniFileEx->Write("Protocol\\Odd\\RowCurrent", 150000);
    ProtocolComment(nullptr, "again", "m", "e", "Odd", folder);
    EXPECT_EQ(ReadTextFile(file).size(), 79u + 2 * 48u);
    EXPECT_EQ(Row(file, 1, 48).substr(0, 13), "\"000001\",\" \",");
    EXPECT_EQ(IniFileEx->Read("Protocol\\Odd\\RowCurrent", -1), 2);
}

// A position that is missing or behind the log (rows written with another ini file) never
// overwrites those rows: the record goes after the newest one. A log of rows with the given
// times (ring order; the clock is the real one, so 2099 is still to come).
TEST_F(Protocol, APositionMissingOrBehindTheLogContinuesAfterItsNewestRow) {
    struct Case {
        const char* what;
        int rowMax;
        std::vector<const char*> times;
        // The row index the new record must land on; RowCurrent must become one more.
        int stored;  // -1: no position in the ini file
        int written;
    };
    const char* t1 = "01/02/2020 10:00:01";
    const char* t2 = "01/02/2020 10:00:02";
    const char* t3 = "01/02/2020 10:00:03";
    const char* t4 = "31/12/2020 09:00:00";  // a later day, an earlier hour
    const char* future = "01/01/2099 00:00:00";
    // Full cases take the newest time in ring order and write after it. Example: "full, behind"
    // holds t3,t4,t1,t2, so t4 in row 1 is newest and the record replaces row 2, ignoring the
    // stored 0. A stored position that is neither behind nor beyond the ring is kept, as in "full,
    // the oldest row". Equal times count as newer going round the end. A time still to come is not
    // taken as newest, so t3 in row 1 leads to row 2.
    const Case cases[] = {
        {"not full, no position", 10, {t1, t1, t2}, -1, 3},
        {"not full, behind", 10, {t1, t2, t3, t4}, 1, 4},
        {"not full, where the rows end", 10, {t1, t2}, 2, 2},
        {"not full, beyond the rows", 10, {t1, t2}, 5, 5},
        {"full, the oldest row", 4, {t3, t4, t1, t2}, 2, 2},
        {"full, behind", 4, {t3, t4, t1, t2}, 0, 2},
        {"full, no position", 4, {t3, t4, t1, t2}, -1, 2},
        {"full, wrapping with the last row", 4, {t1, t2, t3, t4}, 4, 0},
        {"full, the newest second round the end", 4, {t2, t2, t1, t2}, -1, 2},
        {"full, behind a row still to come", 4, {t2, t3, future, t1}, 2, 2},
        {"full, no position, a row still to come", 4, {t2, t3, future, t1}, -1, 2},
    };
    const AnsiString folder = root.Path(), file = folder + "/PROTOCOL-Seen.CSV";
    for (const Case& c : cases) {
        std::string log = kHeader;
        // Rows are built with BuildRow at width 250 so they match what ProtocolComment writes.
        for (size_t r = 0; r < c.times.size(); ++r)
            log += ProtokollStream::BuildRow(
                static_cast<int>(r),
                "\" \",\"" + std::string(c.times[r]) + "\",\"old\",\"\",\"\",\"\"", 250);
        WriteTextFile(file, log);
        IniFileEx->Write("Protocol\\Seen\\RowMax", c.rowMax);
        // The same log and ini serve every case, so each case rewrites the file and sets or
        // deletes the position.
        if (c.stored < 0)
            IniFileEx->Delete("Protocol\\Seen\\RowCurrent");
        else
            IniFileEx->Write("Protocol\\Seen\\RowCurrent", c.stored);
        ProtocolComment(nullptr, "new", "m", "", "Seen", folder);
        EXPECT_NE(Row(file, c.written).find("\"new\""), std::string::npos) << c.what;
        EXPECT_EQ(IniFileEx->Read("Protocol\\Seen\\RowCurrent", -1), c.written + 1) << c.what;
        // Every other row is as it was.
        for (size_t r = 0; r < c.times.size(); ++r) {
            if (static_cast<int>(r) == c.written) continue;
            // Byte-for-byte, so no row besides the written one is touched.
            EXPECT_EQ(Row(file, static_cast<int>(r)), log.substr(kHeader.size() + r * 250, 250))
                << c.what << " row " << r;
        }
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The time of a row orders rows by age; what is no row has none.
TEST_F(Protocol, TheTimeOfARow) {
    // The day/month/year time becomes one number ordered as yyyymmddhhmmss, so 31/12/2020 09:00:00
    // sorts before 01/01/2021 08:00:00.
    EXPECT_EQ(ProtokollStream::RowTimeOf("\"000012\",\"*\",\"31/12/2020 09:08:07\",\"p\""),
              20201231090807);
    EXPECT_LT(ProtokollStream::RowTimeOf("\"000001\",\" \",\"31/12/2020 09:00:00\","),
              ProtokollStream::RowTimeOf("\"000000\",\" \",\"01/01/2021 08:00:00\","));
    // Empty, seconds missing, all NUL bytes, text before the numerator, or dots as date
    // separators: no time.
    const std::vector<std::string> none = {
        "", "\"000001\",\" \",\"31/12/2020 09:00\"", std::string(48, '\0'),
        "x\"000001\",\" \",\"31/12/2020 09:00:00\"", "\"000001\",\" \",\"31.12.2020 09:00:00\""};
    for (const std::string& row : none) EXPECT_EQ(ProtokollStream::RowTimeOf(row), -1) << row;
}

TEST_F(Protocol, ExceptionRows) {
    AnsiString folder = root.Path(), file = folder + "/PROTOCOL.CSV";
    // A message is split at its first line break into the message and extended fields, and inner
    // quotes are kept. The last field is the exception's class name.
    ProtocolException(nullptr, "Loader", Exception("first line\nsecond \"x\""), "", folder);
    ProtocolException(nullptr, "Loader", ExceptionEx("message", "detail"), "", folder);
    ProtocolException(nullptr, "Loader", EWin32Error(5, "Zugriff verweigert"), "", folder);
    EXPECT_NE(Row(file, 0).find("\"Loader\",\"first line\",\"second \"x\"\",\"Exception\""),
              std::string::npos)
        << Row(file, 0);
    EXPECT_NE(Row(file, 1).find("\"Loader\",\"message\",\"detail\",\"ExceptionEx\""),
              std::string::npos);
    EXPECT_NE(Row(file, 2).find("\"Zugriff verweigert\",\"\",\"EWin32Error\""), std::string::npos);
    // Exceptions under an empty name count their rows under DefaultEx, not Default.
    EXPECT_EQ(IniFileEx->Read("Protocol\\DefaultEx\\RowCurrent", -1), 3);
}

TEST_F(Protocol, ClearDeletesTheLogAndWritesRowZero) {
    AnsiString file = ApplicationDataFolder() + "/PROTOCOL-TaldoDownloadService.CSV";
    for (int i = 0; i < 3; ++i) ProtocolComment(nullptr, "p", "m", "", "TaldoDownloadService", "");
    // Clearing leaves the header and one row 0 saying the log was cleared, so RowCurrent is 1.
    ProtocolClear(nullptr, "TaldoDownloadService", "");
    std::string bytes = ReadTextFile(file);
    ASSERT_EQ(bytes.size(), 79u + 250u);
    EXPECT_NE(bytes.find("\",\"Fehlerprotokoll wurde gelöscht\",\"\",\"\",\"\""),
              std::string::npos);
    EXPECT_EQ(bytes.substr(79, 9), "\"000000\",");
    EXPECT_EQ(IniFileEx->Read("Protocol\\TaldoDownloadService\\RowCurrent", -1), 1);

    // An invalid folder is reported in a box captioned with the program name, not raised.
    ProtocolClear(nullptr, "x", root / "missing");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "foundation_ProtocolTest - Protokoll löschen");
    EXPECT_EQ(boxes.Boxes()[0].text, "Verzeichnis >" + root / "missing" + "< ungültig");
}

TEST_F(Protocol, FailuresAreShownOnceAndNeverRaised) {
    delete IniFileEx;
    IniFileEx = nullptr;
    // Without an ini object nothing is written; one box explains why.
    ProtocolComment(nullptr, "p", "m", "e");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "foundation_ProtocolTest - Protokoll schreiben");
    EXPECT_EQ(boxes.Boxes()[0].text, "IniFile-Objekt nicht initialisiert");
    IniFileEx = new TIniFileEx(root / "prog.ini");

    // A program without a window writes the failure to stderr instead.
    platform::SetProgramWithoutWindow(true);
    ::testing::internal::CaptureStderr();
    // In a program without a window, the failure goes to stderr and no box is added.
    ProtocolComment(nullptr, "p", "m", "e", "Name", root / "missing");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(err.find("Protokoll schreiben: Verzeichnisname >" + root / "missing" + "< ungültig"),
              std::string::npos)
        << err;
    platform::SetProgramWithoutWindow(false);

    // A log held by another program for longer than the retries: one box, no row.
    AnsiString file = root / "PROTOCOL-Held.CSV";
    // The holder shares nothing, so every retry fails. The file stays empty and no position is
    // stored.
    FileHolder other(file, platform::FileShare::None);
    ProtocolComment(nullptr, "p", "m", "e", "Held", root.Path());
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[1].caption, "foundation_ProtocolTest - Protokoll schreiben");
    EXPECT_EQ(ReadTextFile(file), "");
    EXPECT_FALSE(IniFileEx->ValueExists("Protocol\\Held\\RowCurrent"));
}

// Two forked children write 60 rows each into one log through the same prog.ini.
TEST_F(Protocol, TwoProcessesWritingAtOnceLoseAndTearNoRow) {
    AnsiString folder = root.Path(), file = folder + "/PROTOCOL-Both.CSV";
    const int perChild = 60;
    std::vector<pid_t> pids;
    for (int c = 0; c < 2; ++c) {
        pid_t pid = ::fork();
        // _exit skips the child's copy of the fixture, so it cannot delete the shared test root. A
        // box seen in the child becomes exit code 1.
        if (pid == 0) {
            for (int i = 0; i < perChild; ++i)
                ProtocolComment(nullptr, "writer" + std::to_string(c), "row " + std::to_string(i),
                                "", "Both", folder);
            ::_exit(boxes.Boxes().empty() ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string bytes = ReadTextFile(file);
    // 120 full rows: no record was lost or written over another.
    ASSERT_EQ(bytes.size(), 79u + 2 * perChild * 250u);
    std::set<std::string> seen;
    // Numerators run 0 to 119 in file order, and each row ends in CRLF at offset 248.
    for (int r = 0; r < 2 * perChild; ++r) {
        std::string row = bytes.substr(79 + static_cast<size_t>(r) * 250, 250);
        char numerator[16];
        std::snprintf(numerator, sizeof numerator, "\"%06d\",\" \",", r);
        EXPECT_EQ(row.substr(0, 13), numerator);
        EXPECT_EQ(row.substr(248), "\r\n");
        size_t writer = row.find("\"writer");
        ASSERT_NE(writer, std::string::npos) << row;
        // Cuts from the quote before writerN to the quote closing the "row i" field, so each
        // writer and row pair is one distinct key.
        size_t end = row.find("\"", row.find("\"row ", writer) + 1);
        seen.insert(row.substr(writer, end - writer));
    }
    // 120 distinct pairs mean no row was written twice and none was torn.
    EXPECT_EQ(seen.size(), 2u * perChild);
    EXPECT_EQ(IniFileEx->Read("Protocol\\Both\\RowCurrent", -1), 2 * perChild);
}

// A new log appears only with its header whole, and a log that a crash left without it (empty,
// or its start zeroed) gets it back at the next write, before its row.
TEST_F(Protocol, LogKilledAtItsCreationHealsAtTheNextWrite) {
    // The one child kills itself with SIGKILL at the publish hook. It dies after the log was
    // prepared but before it appeared under its name, so its exit code is 128 + 9.
    AnsiString folder = root.Path();
    auto codes = RunInChildren(1, [&](int) {
        platform::SetPublishHookForTesting([](const AnsiString&) { ::kill(::getpid(), SIGKILL); });
        ProtocolComment(nullptr, "p", "first", "", "Killed", folder);
        return 0;
    });
    EXPECT_EQ(codes, std::vector<int>{128 + SIGKILL});
    AnsiString killed = folder + "/PROTOCOL-Killed.CSV";
    // A new log is only published whole, so the killed creation left no log.
    EXPECT_FALSE(platform::PathExists(killed));
    ProtocolComment(nullptr, "p", "second", "", "Killed", folder);
    std::string bytes = ReadTextFile(killed);
    ASSERT_EQ(bytes.size(), kHeader.size() + 250);
    EXPECT_EQ(bytes.substr(0, kHeader.size()), kHeader);
    EXPECT_NE(Row(killed, 0).find("\"second\""), std::string::npos);
    // Only the log matches its name followed by "*", so the temporary file of the killed creation
    // was removed.
    std::vector<platform::FileEntry> entries;
    platform::FindFiles(killed + "*", true, entries);
    EXPECT_EQ(entries.size(), 1u);  // the temporary file of the killed creation is gone

    // Left empty between its creation and its header: the counter starts again as well.
    AnsiString empty = WriteTextFile(folder + "/PROTOCOL-Empty.CSV", "");
    // A log with no header restarts at row 0, even though RowCurrent says 5.
    IniFileEx->Write("Protocol\\Empty\\RowCurrent", 5);
    ProtocolComment(nullptr, "p", "row", "", "Empty", folder);
    bytes = ReadTextFile(empty);
    ASSERT_EQ(bytes.size(), kHeader.size() + 250);
    EXPECT_EQ(bytes.substr(0, kHeader.size()), kHeader);
    EXPECT_EQ(Row(empty, 0).substr(0, 9), "\"000000\",");
    EXPECT_EQ(IniFileEx->Read("Protocol\\Empty\\RowCurrent", -1), 1);

    // Rows behind a zeroed header stay, and the next row follows them.
    for (int i = 0; i < 2; ++i) ProtocolComment(nullptr, "p", "old", "", "Zeroed", folder);
    AnsiString zeroed = folder + "/PROTOCOL-Zeroed.CSV";
    std::string rows = ReadTextFile(zeroed).substr(kHeader.size());
    // Overwrites the 79 header bytes with NUL and keeps the two rows behind them.
    WriteTextFile(zeroed, std::string(kHeader.size(), '\0') + rows);
    ProtocolComment(nullptr, "p", "new", "", "Zeroed", folder);
    bytes = ReadTextFile(zeroed);
    EXPECT_EQ(bytes.substr(0, kHeader.size()), kHeader);
    EXPECT_EQ(bytes.substr(kHeader.size(), rows.size()), rows);
    EXPECT_NE(Row(zeroed, 2).find("\"new\""), std::string::npos);
    EXPECT_TRUE(boxes.Boxes().empty());
}
