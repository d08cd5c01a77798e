/*
 * Tests the log reading behind the viewer. ParseProtocolLine is checked on single lines, and
 * LoadProtocolText on whole texts with NUL gaps and faults. TFehlerProtocol is checked loading
 * logs written by the Protocol* writers, sorting, reloading, opening another file and clearing,
 * and against a writer in a forked process. Logs come either from text built from kProtocolHeader
 * and ProtocolRow or from ProtocolComment, ProtocolError and ProtocolException for the "Svc" log
 * in the fixture's folder. Message boxes raised while loading are captured in boxes and checked by
 * caption and text.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "foundation/DataFolders.h"
#include "foundation/ExceptionEx.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tprotocol.h"
#include "manager/FehlerProtocolTable.h"
#include "manager/tests/ProtocolLogs.h"
#include "platform/Application.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/ProgramKind.h"
#include "platform/StringTable.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

using testing_support::ProtocolRow;
using testing_support::RaisedMessage;
using testing_support::ReadTextFile;
using testing_support::TestRoot;
using testing_support::WriteTextFile;

namespace {

const std::string& kHeader = testing_support::kProtocolHeader;
// Reads a field of the table's current record as a string.
AnsiString Text(platform::MemTable& t, const char* field) {
    return t.FieldByName(field).AsString();
}

class Viewer : public testing_support::ProtocolFixture {
  protected:
    // The numerators of the table in its order.
    static std::vector<int> Numerators(platform::MemTable& t) {
        std::vector<int> out;
        for (int r = 0; r < t.RecordCount(); ++r)
            out.push_back(static_cast<int>(std::get<long long>(t.RowValue(r, 0).Get())));
        return out;
    }
};

}  // namespace

// Each line is parsed alone, and the parsed fields are checked only for lines that yield a Row.
TEST(ProtocolRows, ParseLineByLine) {
    using L = TProtocolLine;
    // process, message and exception are the fifth and seventh fields expected for Row cases; they
    // stay empty for the others.
    struct Case {
        std::string line;
        L want;
        const char* process;
        const char* message;
        const char* exception;
    } cases[] = {
        {kHeader.substr(0, kHeader.size() - 2), L::Skipped, "", "", ""},
        {"     \r", L::Skipped, "", "", ""},
        {"\"000007\",\"*\",\"17/05/2024 13:45:30\",\"P\",\"M\",\"E\",\"X\"     \r", L::Row, "P",
         "M", "X"},
        // Cut: the missing fields are empty, an open last field ends at the row's end.
        {"\"000007\",\" \",\"17/05/2024 13:45:30\",\"P\",\"Mes", L::Row, "P", "Mes", ""},
        {"\"000007\",\" \",\"17/05/2024 13:45:30\",\"P\",\"Mes\"", L::Row, "P", "Mes", ""},
        // Quotes inside a text are text.
        {"\"000007\",\" \",\"17/05/2024 13:45:30\",\"a \"b\", c\",\"\"x\"\",\"\",\"\"", L::Row,
         "a \"b\", c", "\"x\"", ""},
        {"\"000007\",\" \",\"17/05/2024 13:45:30\",\"P\",\"ends in \"q\"   ", L::Row, "P",
         "ends in \"q", ""},
        // Not UTF-8: an older log in Windows-1252.
        {"\"000007\",\" \",\"17/05/2024 13:45:30\",\"Gr\xfc\xdf"
         "e\"",
         L::Row, "Grüße", "", ""},
        {"\"000007\",\"*\"", L::Unreadable, "", "", ""},
        {"\"000007\",\"*\",\"32/05/2024 13:45:30\",\"P\"", L::Unreadable, "", "", ""},
        {"\"000007\",\"*\",\"17.05.2024 13:45:30\",\"P\"", L::Unreadable, "", "", ""},
        {"\"00x007\",\"*\",\"17/05/2024 13:45:30\",\"P\"", L::Unreadable, "", "", ""},
        {"irgendwas", L::Unreadable, "", "", ""},
    };
    // The header without its line end is skipped, and so is a line of blanks ending in a carriage
    // return. Trailing blanks and a carriage return after the last field are ignored. As the
    // quoting cases show, a quote inside a field counts as text unless a comma and a quote follow
    // it, or the line ends after it. Bytes that are not valid UTF-8 are read as Windows-1252.
    // Fewer than three fields, a day of 32, a dotted date, a non-digit numerator and an unquoted
    // line all make a line Unreadable.
    for (const auto& c : cases) {
        TProtocolRow row;
        ASSERT_EQ(ParseProtocolLine(c.line, row), c.want) << c.line;
        if (c.want != L::Row) continue;
        // Every Row case shares numerator 7 and the day-first date 17/05/2024, which gives 17 May.
        EXPECT_EQ(row.Numerator, 7);
        EXPECT_EQ(row.Datum, EncodeDateTime(2024, 5, 17, 13, 45, 30, 0));
        EXPECT_EQ(row.Process, c.process) << c.line;
        EXPECT_EQ(row.Message, c.message) << c.line;
        EXPECT_EQ(row.Exception, c.exception) << c.line;
    }
}

// Runs of NUL bytes, as left by rows the writer skipped or has not filled yet, are passed over in
// the middle and at the end.
TEST(ProtocolRows, NulRowsAreSkippedAndAFaultKeepsTheRowsBefore) {
    platform::MemTable t;
    DefineProtocolTable(t);
    const std::string rows = kHeader + ProtocolRow(0, " ", "01/02/2024 10:00:00", "a") +
                             std::string(500, '\0') +
                             ProtocolRow(3, "*", "01/02/2024 10:00:01", "b");
    // Only rows 0 and 3 carry text, so two records load despite the 750 NUL bytes.
    LoadProtocolText(t, rows + std::string(250, '\0'), "x.csv");
    EXPECT_EQ(t.RecordCount(), 2);

    // Day 99 makes row 4 unreadable, so row 5 after it is never reached.
    const std::string garbled = rows + ProtocolRow(4, " ", "99/99/2024 10:00:02", "c") +
                                ProtocolRow(5, " ", "01/02/2024 10:00:03", "d");
    // The fault is raised as EProtocolFormat with string 1007 formatted with the name passed in,
    // not with a path.
    EXPECT_EQ(RaisedMessage<EProtocolFormat>([&] { LoadProtocolText(t, garbled, "x.csv"); }),
              Format(LoadStr(1007), "x.csv"));
    // The count is 2, not 4, so each load replaces the earlier rows. No sort index is set after a
    // fault.
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(t.IndexName(), "PrimaryIndex");
}

TEST_F(Viewer, EveryRowOfARealLogLoads) {
    // One second on either side allows for time stamps stored in whole seconds.
    const TDateTime before = Now() - 1.0 / 86400;
    ProtocolComment(nullptr, "Dienst", "Dienststart", "", "Svc", folder);
    ProtocolError(nullptr, "Abruf", "Er sagte \"nein\", dann ging er", "mit \"Zitat\"", "Svc",
                  folder);
    // A 400-character message is stored cut: the read-back gives 203 characters and an empty
    // extended message.
    ProtocolError(nullptr, "Abruf", std::string(400, 'x'), "erweitert", "Svc", folder);
    // With the next row set to 5, numerators 0, 1, 2, 5 and 6 hold text, so five records load.
    IniFileEx->Write("Protocol\\Svc\\RowCurrent", 5);  // rows 3 and 4 stay NUL bytes
    ProtocolComment(nullptr, "Dienst", "nach der Lücke", "", "Svc", folder);
    // The exception's two lines become the message and the extended message, and the exception
    // field holds the class name.
    ProtocolException(nullptr, "Abruf", Exception("erste Zeile\nzweite Zeile"), "Svc", folder);
    const TDateTime after = Now() + 1.0 / 86400;
    ASSERT_TRUE(boxes.Boxes().empty());
    // The skipped rows really remain NUL bytes in the file, so loading must pass over them.
    ASSERT_NE(ReadTextFile(LogFile()).find(std::string(250, '\0')), std::string::npos);

    TFehlerProtocol p(folder, "Svc");
    EXPECT_EQ(p.LogName(), "Svc");
    p.LoadProtocol(nullptr);
    EXPECT_TRUE(boxes.Boxes().empty());
    platform::MemTable& t = p.ProtocolTable;
    ASSERT_EQ(t.RecordCount(), 5);
    // Descending by default: the newest row first, the cursor on it.
    EXPECT_EQ(p.ItemIndex(), 0);
    // The default item 0 selects the "Datum Absteigend" index, and RecNo 1 is the newest row,
    // numerator 6.
    EXPECT_EQ(t.IndexName(), "Datum Absteigend");
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_EQ(t.FieldByName("Numerator").AsInteger(), 6);

    ASSERT_TRUE(t.Locate("Numerator", platform::Variant(1)));
    EXPECT_EQ(Text(t, "ErrorFlag"), "*");
    EXPECT_EQ(Text(t, "Message"), "Er sagte \"nein\", dann ging er");
    EXPECT_EQ(Text(t, "ExtendedMsg"), "mit \"Zitat\"");
    EXPECT_GE(t.FieldByName("Datum").AsDateTime(), before);
    EXPECT_LE(t.FieldByName("Datum").AsDateTime(), after);
    // IsProtocolErrorRow takes a row counted from 0, while RecNo counts from 1.
    EXPECT_TRUE(IsProtocolErrorRow(t, t.RecNo() - 1));

    ASSERT_TRUE(t.Locate("Numerator", platform::Variant(2)));  // the cut row
    EXPECT_EQ(Text(t, "Message"), std::string(203, 'x'));
    EXPECT_EQ(Text(t, "ExtendedMsg"), "");

    ASSERT_TRUE(t.Locate("Numerator", platform::Variant(5)));
    EXPECT_EQ(Text(t, "ErrorFlag"), " ");
    EXPECT_EQ(Text(t, "Message"), "nach der Lücke");
    EXPECT_FALSE(IsProtocolErrorRow(t, t.RecNo() - 1));

    ASSERT_TRUE(t.Locate("Numerator", platform::Variant(6)));
    EXPECT_EQ(Text(t, "Message"), "erste Zeile");
    EXPECT_EQ(Text(t, "ExtendedMsg"), "zweite Zeile");
    EXPECT_EQ(Text(t, "Exception"), "Exception");
}

TEST_F(Viewer, SortOrdersPutTheCursorOnTheNewestRow) {
    WriteTextFile(LogFile(), kHeader + ProtocolRow(0, " ", "01/02/2024 10:00:05", "neu") +
                                 ProtocolRow(1, " ", "01/02/2024 10:00:01", "alt") +
                                 ProtocolRow(2, " ", "01/02/2024 10:00:03", "mittel"));
    TFehlerProtocol p(folder, "Svc");
    p.LoadProtocol(nullptr);
    ASSERT_EQ(p.SortItems().size(), 2u);
    EXPECT_EQ(p.SortItems()[0].Text, "Datum absteigend");
    EXPECT_EQ(p.SortItems()[1].Text, "Datum aufsteigend");
    platform::MemTable& t = p.ProtocolTable;
    // Descending by date: numerator 0 at 10:00:05, 2 at 10:00:03, 1 at 10:00:01.
    EXPECT_EQ(Numerators(t), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(t.RecNo(), 1);

    // Ascending reverses the order, and the cursor follows the newest row to RecNo 3, "neu".
    p.SelectIndex(1);
    EXPECT_EQ(Numerators(t), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(t.RecNo(), 3);
    EXPECT_EQ(Text(t, "Process"), "neu");
    // The stored value is the item index, which the next load reads back.
    p.StoreIndex();
    EXPECT_EQ(RegistryEx->Read("FehlerProtocolIndex", -1, HKEY_CURRENT_USER), 1);

    // A stored item the list lacks selects nothing and keeps the table's order.
    RegistryEx->Write("FehlerProtocolIndex", 5, HKEY_CURRENT_USER);
    // Item 5 lies outside the two-entry list, so nothing is selected and the rows keep file order
    // 0, 1, 2.
    TFehlerProtocol q(folder, "Svc");
    q.LoadProtocol(nullptr);
    EXPECT_EQ(q.ItemIndex(), -1);
    EXPECT_EQ(q.ProtocolTable.IndexName(), "PrimaryIndex");
    EXPECT_EQ(Numerators(q.ProtocolTable), (std::vector<int>{0, 1, 2}));

    // In another language the texts change, the indexes they select stay.
    std::string module =
        ReadTextFile(std::string(std::getenv("TALDO_SOURCE_DIR")) + "/resources/lang/Taldo.EN.lng");
    // Replaces the current string table with the English file's strings, which changes the item
    // texts for objects built afterwards.
    platform::SetCurrentStrings(
        std::make_shared<const platform::StringMap>(platform::ParseStringTable(module)));
    TFehlerProtocol english(folder, "Svc");
    english.LoadProtocol(nullptr);
    ASSERT_EQ(english.SortItems().size(), 2u);
    // Only the text changes; the index name it selects stays German, and item -1 comes from the
    // stored 5 still in the registry.
    EXPECT_EQ(english.SortItems()[0].Text, "Date descending");
    EXPECT_EQ(english.SortItems()[0].IndexName, "Datum Absteigend");
    EXPECT_EQ(english.ItemIndex(), -1);
}

TEST_F(Viewer, LoadingFaults) {
    // 1004: the folder is missing; 1005: the file.
    TFehlerProtocol nowhere(root / "fehlt", "Svc");
    // The file name is built from the folder, "PROTOCOL-", the log name and ".CSV", and string
    // 1004 is formatted with it.
    EXPECT_EQ(RaisedMessage([&] { nowhere.LoadProtocol(nullptr); }),
              Format(LoadStr(1004), root / "fehlt/PROTOCOL-Svc.CSV"));
    TFehlerProtocol missing(folder, "Svc");
    // With the folder present but the file missing, string 1005 is raised without any path.
    EXPECT_EQ(RaisedMessage([&] { missing.LoadProtocol(nullptr); }), LoadStr(1005));

    // 1007: the rows before the fault are shown.
    WriteTextFile(LogFile(), kHeader + ProtocolRow(0, " ", "01/02/2024 10:00:05", "a") +
                                 ProtocolRow(1, "*", "01/02/2024 10:00:06", "b") +
                                 "\"000002\",kaputt\r\n" +
                                 ProtocolRow(3, " ", "01/02/2024 10:00:07", "c"));
    // LoadProtocol reports the fault in a box instead of raising, keeps the two rows before it,
    // and leaves item 0 selected.
    TFehlerProtocol garbled(folder, "Svc");
    garbled.LoadProtocol(nullptr);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Taldo Verwaltung - " + LoadStr(1006));
    EXPECT_EQ(boxes.Boxes()[0].text, Format(LoadStr(1007), LogFile()));
    EXPECT_EQ(garbled.ProtocolTable.RecordCount(), 2);
    EXPECT_EQ(garbled.ItemIndex(), 0);

    // Construction works without the registry object but loading raises, so the registry is first
    // needed when loading.
    delete RegistryEx;
    RegistryEx = nullptr;
    TFehlerProtocol noRegistry(folder, "Svc");
    EXPECT_EQ(RaisedMessage([&] { noRegistry.LoadProtocol(nullptr); }),
              "Registry-Objekt nicht initialisiert");
    // Without the ini object even construction raises, the default constructor included.
    delete IniFileEx;
    IniFileEx = nullptr;
    EXPECT_EQ(RaisedMessage([&] { TFehlerProtocol(folder, "Svc"); }),
              "IniFile-Objekt nicht initialisiert");
    EXPECT_EQ(RaisedMessage([&] { TFehlerProtocol(); }), "IniFile-Objekt nicht initialisiert");
}

TEST_F(Viewer, DefaultLogAndTheLogWithoutName) {
    // A writer call without a service or folder writes the log that the default constructor reads.
    ProtocolComment(nullptr, "Programm", "gestartet", "");
    TFehlerProtocol byDefault;
    EXPECT_EQ(byDefault.LogName(), "Default");
    byDefault.LoadProtocol(nullptr);
    // The default log is PROTOCOL.CSV in the application data folder.
    EXPECT_EQ(byDefault.FileName(), ApplicationDataFolder() + "/PROTOCOL.CSV");
    EXPECT_EQ(byDefault.ProtocolTable.RecordCount(), 1);

    // An empty name gives a file without the "-name" part, though LogName still reports
    // "DefaultEx".
    TFehlerProtocol unnamed(folder, "");
    EXPECT_EQ(unnamed.LogName(), "DefaultEx");
    EXPECT_EQ(unnamed.FileName(), folder + "/PROTOCOL.CSV");
}

TEST_F(Viewer, ReloadOpenAndClear) {
    ProtocolComment(nullptr, "Dienst", "eins", "", "Svc", folder);
    TFehlerProtocol p(folder, "Svc");
    p.LoadProtocol(nullptr);
    EXPECT_EQ(p.ProtocolTable.RecordCount(), 1);

    // F5 shows a new row, the cursor on it.
    ProtocolError(nullptr, "Dienst", "zwei", "", "Svc", folder);
    // Reload reads the file again; descending order puts the cursor on the new row "zwei".
    p.Reload();
    EXPECT_EQ(p.ProtocolTable.RecordCount(), 2);
    EXPECT_EQ(Text(p.ProtocolTable, "Message"), "zwei");

    // Another log: shown and named; a file that is not there leaves the table closed.
    const std::string other = root / "anders/PROTOCOL-X.CSV";
    WriteTextFile(other, kHeader + ProtocolRow(0, " ", "01/02/2024 10:00:05", "a") +
                             ProtocolRow(1, " ", "01/02/2024 10:00:06", "b"));
    // A missing file returns false, closes the table and shows string 1005 with the same caption
    // as a load fault.
    EXPECT_FALSE(p.OpenFile(nullptr, root / "anders/fehlt.CSV"));
    EXPECT_FALSE(p.ProtocolTable.Active());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, LoadStr(1005));
    EXPECT_EQ(boxes.Boxes()[0].caption, "Taldo Verwaltung - " + LoadStr(1006));
    // After a successful open, LogName and FileName follow the opened file.
    ASSERT_TRUE(p.OpenFile(nullptr, other));
    EXPECT_EQ(p.LogName(), "PROTOCOL-X");
    EXPECT_EQ(p.FileName(), other);
    EXPECT_EQ(p.ProtocolTable.RecordCount(), 2);

    // Clearing removes the construction's log and shows the opened one again.
    p.Clear(nullptr);
    EXPECT_EQ(p.ProtocolTable.RecordCount(), 2);
    EXPECT_EQ(Text(p.ProtocolTable, "Process"), "b");
    // The construction's log now holds only the row the clearing wrote.
    TFehlerProtocol own(folder, "Svc");
    own.LoadProtocol(nullptr);
    ASSERT_EQ(own.ProtocolTable.RecordCount(), 1);
    EXPECT_EQ(Text(own.ProtocolTable, "Process"), "Fehlerprotokoll wurde gelöscht");

    // Clearing the shown construction's log shows its new first row.
    ProtocolComment(nullptr, "Dienst", "drei", "", "Svc", folder);
    // Reload returns to the construction's file, since the object was built for it.
    own.Reload();
    EXPECT_EQ(own.ProtocolTable.RecordCount(), 2);
    // When the shown log is the construction's own, clearing leaves only its new first row.
    own.Clear(nullptr);
    ASSERT_EQ(own.ProtocolTable.RecordCount(), 1);
    EXPECT_EQ(Text(own.ProtocolTable, "Process"), "Fehlerprotokoll wurde gelöscht");
}

TEST_F(Viewer, AWriterInAnotherProcessLosesNoRowWhileTheViewerLoads) {
    ProtocolComment(nullptr, "Test", "Beginn", "", "Svc", folder);
    TFehlerProtocol p(folder, "Svc");
    p.LoadProtocol(nullptr);
    // The writer writes rows until the viewer has loaded the log a number of times meanwhile,
    // then reports how many it wrote.
    int stop[2], written[2];
    // The writer watches for the end of stop, and written carries its row count back to the
    // parent.
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(written), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        platform::SetProgramWithoutWindow(true);  // a failure would go to stderr
        ::close(stop[1]);
        // poll waits one millisecond and returns 0 while the parent holds stop open; once the
        // parent closes its end, poll reports the descriptor and the loop ends.
        pollfd stopped{stop[0], POLLIN, 0};
        int rows = 0;
        // A row every millisecond or so, as a busy service writes them, and no more than the
        // log holds (1000 rows by default; later rows would overwrite the first ones).
        while (::poll(&stopped, 1, 1) == 0)
            if (rows < 900)
                ProtocolComment(nullptr, "Test", "Zeile " + IntToStr(rows++), "", "Svc", folder);
        // _exit leaves the child without running the parent's exit handlers and static
        // destructors, and its status reports whether the count was sent.
        const bool sent = ::write(written[1], &rows, sizeof rows) == sizeof rows;
        ::_exit(sent ? 0 : 1);
    }
    ::close(stop[0]);
    ::close(written[1]);
    // Stops the writer also when the test ends early.
    struct StopWriter {
        int& fd;
        ~StopWriter() {
            if (fd >= 0) ::close(fd);
        }
    } stopWriter{stop[1]};
    int last = 0;
    // A reload must never show fewer rows than the one before, or a concurrent write would have
    // hidden rows that were already there.
    const auto reload = [&] {
        p.Reload();  // raises on a fault
        EXPECT_GE(p.ProtocolTable.RecordCount(), last);
        last = p.ProtocolTable.RecordCount();
    };
    while (last < 2) reload();  // the writer has begun
    for (int i = 0; i < 10; ++i) reload();
    ::close(stop[1]);
    // Marks the end as closed for StopWriter.
    stop[1] = -1;
    int rows = 0, status = 0;
    ASSERT_EQ(::read(written[0], &rows, sizeof rows), static_cast<ssize_t>(sizeof rows));
    ::close(written[0]);
    // Exit status 0 confirms that the child wrote its count in full.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    p.Reload();
    EXPECT_TRUE(boxes.Boxes().empty());
    // The extra row is "Beginn", and every row the child wrote must be found by its message.
    ASSERT_EQ(p.ProtocolTable.RecordCount(), rows + 1);
    for (int i = 0; i < rows; ++i)
        EXPECT_TRUE(p.ProtocolTable.Locate("Message", platform::Variant("Zeile " + IntToStr(i))))
            << i;
}
