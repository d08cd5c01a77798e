/*
 * Tests TMSExcelExport without the dialog: its token helpers CountTokens and GetToken, the static
 * CellName and LocalDateFormat, the parsing of CSVMap through MapCount and MapEntry, and whole
 * exports read back with ReadXlsx. An export walks the table in CSVMap order and calls
 * ProgressEvent once per record with a stop flag. It writes the workbook into a new folder under
 * the temporary folder, gives it to the desktop as "xdg-open <path>", and then calls AfterExport,
 * which is where ExportEndMessage shows the end box. The fixture's FakeDesktop records the opening
 * and ScriptedMessageBoxes the boxes, and Leftovers checks that a cancelled or failed export
 * leaves no folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/SystemQueries.h"
#include "manager/FehlerProtocolTable.h"
#include "manager/MSExcelExport.h"
#include "manager/MSExcelExportChoices.h"
#include "manager/testing/WidgetTests.h"
#include "manager/tests/XlsxReadBack.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

using platform::FieldType;
using platform::MemTable;
using testing_support::FakeDesktop;
using testing_support::RaisedMessage;
using testing_support::ReadXlsx;
using testing_support::TestRoot;
using testing_support::Xlsx;

namespace {

// The rows below add whole days to this time, and the sheet shows dates as day serials, so row 3's
// date reads back as kWhen + 1.
const TDateTime kWhen = EncodeDateTime(2024, 5, 17, 13, 45, 30, 0);

// The error log's table with three rows (an error, a comment, a long text).
void FillProtocolTable(MemTable& t) {
    // Row 3's message "0123" looks like a number but must stay text; ExtendedMsg is empty on every
    // row so its cells come out blank.
    DefineProtocolTable(t);
    t.Open();
    struct Row {
        int n;
        const char* flag;
        TDateTime when;
        const char* process;
        const char* message;
    } rows[] = {
        {0, "*", kWhen, "Abruf", "Terminal antwortet nicht"},
        {1, " ", kWhen + 1, "Dienst", "Dienststart"},
        {2, " ", kWhen + 2, "Dienst", "0123"},
    };
    for (const Row& r : rows) {
        t.Append();
        t.FieldByName("Numerator").SetAsInteger(r.n);
        t.FieldByName("ErrorFlag").SetAsString(r.flag);
        t.FieldByName("Datum").SetAsDateTime(r.when);
        t.FieldByName("Process").SetAsString(r.process);
        t.FieldByName("Message").SetAsString(r.message);
        t.FieldByName("ExtendedMsg").SetAsString("");
        t.Post();
    }
}

// A leading '$' names a field; an entry without one is written as fixed text. Seven entries give
// columns A to G.
const char kAllColumns[] = "$Numerator,$ErrorFlag,$Datum,$Process,$Message,$ExtendedMsg,$Exception";

class Export : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetApplicationTitle("Taldo Verwaltung"); }
    void TearDown() override { platform::SetApplicationTitle(""); }

    // The folders the exports left in the temporary folder.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(platform::TempFolder()))
            names.push_back(e.path().filename().string());
        return names;
    }
    // The workbook that the desktop was given last.
    std::string Opened() const {
        // Gives back "" after a failed expectation so callers never index an empty vector.
        EXPECT_FALSE(desktop.started.empty());
        if (desktop.started.empty()) return "";
        EXPECT_EQ(desktop.started.back().size(), 2u);
        EXPECT_EQ(desktop.started.back().at(0), "xdg-open");
        return desktop.started.back().at(1);
    }

    TestRoot root;
    FakeDesktop desktop;
    platform::ScriptedMessageBoxes boxes;
};

}  // namespace

TEST(ListFunctions, CountTokensAndGetToken) {
    struct Count {
        const char* text;
        int want;
    } counts[] = {{"", 0}, {"a", 1}, {"a,b,c", 3}, {"a,,c", 3}, {"a,b,", 2}, {",a", 2}, {",", 1}};
    for (const auto& c : counts) EXPECT_EQ(CountTokens(c.text, ','), c.want) << c.text;

    struct Token {
        const char* text;
        int n;
        const char* want;
    } tokens[] = {
        {"abc", 1, "abc"}, {"a,b,c", 1, "a"}, {"a,b,c", 2, "b"},  {"a,b,c", 3, "c"},
        {"a,,c", 2, ""},   {"a,,c", 3, "c"},  {"a,b,", 2, "b"},   {",a", 1, ""},
        {",a", 2, "a"},    {",", 1, ""},      {"$x;$y", 2, "$y"},
    };
    // Tokens are numbered from 1, and an empty token between separators comes back as "". Only the
    // "$x;$y" case splits on ';'.
    for (const auto& t : tokens)
        EXPECT_EQ(GetToken(t.text, t.n, t.text == std::string("$x;$y") ? ';' : ','), t.want)
            << t.text << " " << t.n;

    struct Fault {
        const char* text;
        int n;
        const char* message;
    } faults[] = {{"a,b", 0, "ungültiger Index"},
                  {"a,b", 3, "ungültiger Index"},
                  {"a,b,", 3, "ungültiger Index"},
                  {"", 1, "String darf nicht leer sein"}};
    // Index 0, or an index past the count, raises; "a,b," has only 2 tokens, so 3 fails. An empty
    // string raises a message of its own.
    for (const auto& f : faults)
        EXPECT_EQ(RaisedMessage([&] { GetToken(f.text, f.n, ','); }), f.message) << f.text;
}

TEST(ListFunctions, CellNames) {
    struct Case {
        unsigned column, row;
        const char* want;
    } cases[] = {{1, 1, "A1"},   {26, 5, "Z5"},   {27, 2, "AA2"},   {52, 7, "AZ7"},
                 {53, 1, "BA1"}, {702, 9, "ZZ9"}, {703, 1, "AAA1"}, {16384, 1048576, "XFD1048576"}};
    for (const auto& c : cases) EXPECT_EQ(TMSExcelExport::CellName(c.column, c.row), c.want);
    // Column 0 or a column past 16384 raises, and so does row 0.
    EXPECT_EQ(RaisedMessage([] { TMSExcelExport::CellName(0, 1); }),
              "ungültiger Wert für Spaltenindex");
    EXPECT_EQ(RaisedMessage([] { TMSExcelExport::CellName(16385, 1); }),
              "ungültiger Wert für Spaltenindex");
    EXPECT_EQ(RaisedMessage([] { TMSExcelExport::CellName(1, 0); }),
              "ungültiger Wert für Zeilenindex");
}

TEST(ListFunctions, DateFormatsMapSpecifierBySpecifier) {
    struct Case {
        const char* format;
        const char* want;
    } cases[] = {
        {"dd/mm/yyyy", "dd.mm.yyyy"},
        // The minutes stay minutes, the months months.
        {"dd/mm/yyyy hh:nn:ss", "dd.mm.yyyy hh:mm:ss"},
        {"TT/MM/JJJJ", "\\T\\T.mm.\\J\\J\\J\\J"},
        {"d/m/yy h:n:s", "d.m.yy h:m:s"},
        {"hh:mm", "hh:mm"},
        {"yyyy-mm-dd", "yyyy-mm-dd"},
        {"mmm yyyy", "mmm yyyy"},
        {"dd 'Uhr' hh", "dd \"Uhr\" hh"},
        {"hh:nn:ss.zzz", "hh:mm:ss.000"},
        {"ddddd", "dd.mm.yyyy"},
    };
    for (const auto& c : cases) EXPECT_EQ(TMSExcelExport::LocalDateFormat(c.format), c.want);
}

TEST(ListFunctions, MapEntriesFollowTheMap) {
    TMSExcelExport x;
    // A fixed-text entry sets *field to 0 and a '$' entry sets it to 1, returned without the '$';
    // entries are numbered from 1.
    x.CSVMap = "$Numerator,Fest,$Datum";
    EXPECT_EQ(x.MapCount(), 3);
    int field = -1;
    EXPECT_EQ(x.MapEntry(2, &field), "Fest");
    EXPECT_EQ(field, 0);
    EXPECT_EQ(x.MapEntry(1, &field), "Numerator");
    EXPECT_EQ(field, 1);
    EXPECT_EQ(x.MapEntry(3, &field), "Datum");
    EXPECT_EQ(field, 1);
    EXPECT_EQ(RaisedMessage([&] { x.MapEntry(4, nullptr); }), "ungültiger Index");
    // Assigning CSVMap again drops the old entries: the count falls from 3 to 1.
    x.CSVMap = "$Process";  // a new map is parsed anew
    EXPECT_EQ(x.MapCount(), 1);
    EXPECT_EQ(x.MapEntry(1, &field), "Process");
}

TEST_F(Export, TheErrorLogReadsBackWithTypesFormatsAndProperties) {
    MemTable t;
    FillProtocolTable(t);
    // The cursor is left on record 3; the export walks every record, yet RecNo is 3 afterwards.
    t.Last();
    TMSExcelExport x;
    x.CSVMap = kAllColumns;
    // Header 1 writes the field labels in row 1, so records start in row 2.
    x.Header = 1;
    std::vector<unsigned long> progress;
    int after = 0;
    x.ProgressEvent = [&](TMSExcelExport&, unsigned long p, bool&) { progress.push_back(p); };
    x.AfterExport = [&](TMSExcelExport& sender) {
        ++after;
        EXPECT_FALSE(sender.Cancelled());
    };
    x.Export(t);
    EXPECT_EQ(progress, (std::vector<unsigned long>{1, 2, 3}));
    EXPECT_EQ(after, 1);
    EXPECT_EQ(t.RecNo(), 3);  // the cursor did not move

    const std::string file = Opened();
    EXPECT_EQ(std::filesystem::path(file).filename(), "Daten-Export.xlsx");
    const std::string folder = std::filesystem::path(file).parent_path();
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), platform::TempFolder());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The export's folder is readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const Xlsx book = ReadXlsx(file);
    EXPECT_EQ(book.props.at("title"), "Taldo Verwaltung");
    EXPECT_EQ(book.props.at("subject"), "Daten-Export");
    EXPECT_EQ(book.props.at("creator"), UserName());

    // Header cells show the fields' labels, not their names, for example "Fehler" for ErrorFlag.
    const char* labels[] = {"Numerator", "Fehler",    "Datum",    "Vorgang",
                            "Botschaft", "erweitert", "Exception"};
    // The integer column keeps the general format "", the date column gets "dd.mm.yyyy", and the
    // text columns get "@"; header cells carry their column's format.
    const char* formats[] = {"", "@", "dd.mm.yyyy", "@", "@", "@", "@"};
    for (int c = 0; c < 7; ++c) {
        const std::string ref = TMSExcelExport::CellName(c + 1, 1);
        const auto& cell = book.cells.at(ref);
        EXPECT_EQ(cell.type, "s") << ref;
        EXPECT_EQ(cell.value, labels[c]);
        EXPECT_TRUE(cell.bold) << ref;
        EXPECT_EQ(cell.format, formats[c]) << ref;
    }
    for (const auto& [ref, cell] : book.cells) {
        // Skips A1 to G1: two characters ending in '1' mark the header row, since all refs here
        // have one column letter.
        if (ref.back() == '1' && ref.size() == 2) continue;
        EXPECT_FALSE(cell.bold) << ref;  // only the header is bold
        EXPECT_EQ(cell.format, formats[ref[0] - 'A']) << ref;
    }
    // Numbers as numbers, dates as day serials, texts as texts (also one that looks like a
    // number), empty texts as empty cells in the text format.
    EXPECT_EQ(book.cells.at("A2").type, "n");
    // A4 holds the numerator of the third record, 2.
    EXPECT_EQ(book.cells.at("A4").value, "2");
    EXPECT_EQ(book.cells.at("B2").value, "*");
    EXPECT_EQ(book.cells.at("C3").type, "n");
    EXPECT_NEAR(std::stod(book.cells.at("C3").value), kWhen + 1, 1e-9);
    EXPECT_EQ(book.cells.at("E2").value, "Terminal antwortet nicht");
    EXPECT_EQ(book.cells.at("E4").type, "s");
    EXPECT_EQ(book.cells.at("E4").value, "0123");
    EXPECT_EQ(book.cells.at("F2").type, "blank");
    // There are only seven columns, so nothing is in H.
    EXPECT_EQ(book.cells.count("H2"), 0u);

    // Each column as wide as its longest text: a bold header counts a tenth more.
    const double longest[] = {9 * 1.1, 6 * 1.1, 10, 7 * 1.1, 24, 9 * 1.1, 9 * 1.1};
    for (int c = 0; c < 7; ++c) {
        ASSERT_TRUE(book.widths.count(c + 1)) << c;
        EXPECT_GE(book.widths.at(c + 1), longest[c] + 1) << c;
        EXPECT_LE(book.widths.at(c + 1), longest[c] + 3) << c;
    }
}

TEST_F(Export, BooleansFloatsAndFixedTexts) {
    MemTable t("Mixed");
    t.AddField("Aktiv", FieldType::Boolean);
    t.AddField("Wert", FieldType::Float);
    t.AddField("Klein", FieldType::Smallint);
    t.AddField("Wann", FieldType::DateTime);
    t.Open();
    // Row 1 has Klein = -7 and no date; row 2 has no Klein and the date 0.0.
    for (int i = 0; i < 2; ++i) {
        t.Append();
        t.FieldByName("Aktiv").SetAsBoolean(i == 0);
        t.FieldByName("Wert").SetAsFloat(2.5 * (i + 1));
        if (i == 0) t.FieldByName("Klein").SetAsInteger(-7);
        if (i == 1) t.FieldByName("Wann").SetAsDateTime(0.0);  // the empty date
        t.Post();
    }
    TMSExcelExport x;
    x.CSVMap = "$Aktiv,$Wert,Fester Text,$Klein,$Wann";
    x.Header = 1;
    x.Export(t);
    const Xlsx book = ReadXlsx(Opened());
    // Booleans are written as "Ja" and "Nein" in the general format.
    EXPECT_EQ(book.cells.at("A2").value, "Ja");
    EXPECT_EQ(book.cells.at("A3").value, "Nein");
    EXPECT_EQ(book.cells.at("A2").format, "");
    EXPECT_EQ(book.cells.at("B3").type, "n");
    // The float 2.5 × 2 reads back as the number 5.
    EXPECT_EQ(book.cells.at("B3").value, "5");
    // Fixed text fills the header cell, bold, and the same cell in every record row.
    EXPECT_EQ(book.cells.at("C1").value, "Fester Text");
    EXPECT_TRUE(book.cells.at("C1").bold);
    EXPECT_EQ(book.cells.at("C3").value, "Fester Text");
    EXPECT_EQ(book.cells.at("D2").value, "-7");
    // A null Smallint leaves no cell, while a date never set (E2) still gets a blank cell in the
    // date format.
    EXPECT_EQ(book.cells.count("D3"), 0u);  // Null
    EXPECT_EQ(book.cells.at("E2").type, "blank");
    EXPECT_EQ(book.cells.at("E2").format, "dd.mm.yyyy");
    EXPECT_EQ(book.cells.at("E3").type, "blank");  // 0, not 30.12.1899
    EXPECT_EQ(book.cells.at("E3").format, "dd.mm.yyyy");
}

TEST_F(Export, WithoutHeaderTheRecordsStartInRowOne) {
    MemTable t;
    FillProtocolTable(t);
    TMSExcelExport x;
    x.CSVMap = "$Message,$Numerator";
    x.Header = 0;
    x.Export(t);
    const Xlsx book = ReadXlsx(Opened());
    EXPECT_EQ(book.cells.at("A1").value, "Terminal antwortet nicht");
    EXPECT_EQ(book.cells.at("A1").format, "@");
    EXPECT_EQ(book.cells.at("B3").value, "2");
    EXPECT_EQ(book.cells.count("A4"), 0u);
    for (const auto& [ref, cell] : book.cells) EXPECT_FALSE(cell.bold) << ref;
    // No header here, so the width comes from the message's 24 characters plus 1 to 3, with no
    // bold factor.
    EXPECT_GE(book.widths.at(1), 25);  // the message, not a header
    EXPECT_LE(book.widths.at(1), 27);
}

TEST_F(Export, AnEmptyTableWithoutHeaderGivesAnEmptyWorkbook) {
    MemTable t;
    DefineProtocolTable(t);
    t.Open();
    TMSExcelExport x;
    x.CSVMap = kAllColumns;
    x.Export(t);
    const Xlsx book = ReadXlsx(Opened());
    // Header keeps its default here and no header row appears, so an empty table yields no cells
    // and no widths.
    EXPECT_TRUE(book.cells.empty());
    EXPECT_TRUE(book.widths.empty());
    // The document properties are written even when there are no cells.
    EXPECT_EQ(book.props.at("subject"), "Daten-Export");
}

TEST_F(Export, ACancelAfterSomeRecordsLeavesNoFile) {
    MemTable t;
    FillProtocolTable(t);
    TMSExcelExport x;
    x.CSVMap = kAllColumns;
    x.Header = 1;
    unsigned long last = 0;
    x.ProgressEvent = [&](TMSExcelExport&, unsigned long p, bool& stop) {
        last = p;
        // Setting stop on the second call ends the export after record 2.
        stop = p == 2;
    };
    x.AfterExport = [&](TMSExcelExport& sender) {
        if (sender.Cancelled()) {
            // AfterExport still runs on a cancel, with Cancelled true, and by then the folder is
            // gone.
            EXPECT_TRUE(Leftovers().empty());  // gone before the box
        }
        ExportEndMessage(nullptr, sender);
    };
    x.Export(t);
    EXPECT_EQ(last, 2u);
    EXPECT_TRUE(x.Cancelled());
    EXPECT_TRUE(desktop.started.empty());
    EXPECT_TRUE(Leftovers().empty());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Taldo Verwaltung - " + LoadStr(16101));
    EXPECT_EQ(boxes.Boxes()[0].text, LoadStr(16113));
    EXPECT_EQ(boxes.Boxes()[0].style & MB_ICONERROR, MB_ICONERROR);

    // The next export of the same object runs whole.
    x.ProgressEvent = nullptr;
    x.Export(t);
    EXPECT_FALSE(x.Cancelled());
    EXPECT_EQ(ReadXlsx(Opened()).cells.count("G4"), 1u);
    EXPECT_EQ(x.FileName(), Opened());
    EXPECT_EQ(boxes.Boxes().back().text,
              LoadStr(16104) + "\nDie Arbeitsmappe liegt in '" + Opened() + "'.");
}

TEST_F(Export, FailuresLeaveNothingBehind) {
    MemTable t;
    FillProtocolTable(t);
    TMSExcelExport x;
    int after = 0;
    x.AfterExport = [&](TMSExcelExport&) { ++after; };
    x.CSVMap = "$Numerator,$Fehlt";
    // "$Fehlt" names no field, so Export raises; only that something was raised is checked.
    EXPECT_NE(RaisedMessage([&] { x.Export(t); }), "(nothing raised)");
    EXPECT_TRUE(Leftovers().empty());
    // After a failure AfterExport is never called and nothing is opened.
    EXPECT_EQ(after, 0);
    EXPECT_TRUE(desktop.started.empty());
}

// Without a program that opens it, the workbook stays and the end box says where it lies; the
// real tool runner, with a PATH that holds no "xdg-open" and then one whose "xdg-open" opens
// nothing.
TEST_F(Export, AWorkbookThatNoProgramOpensStaysAndIsNamed) {
    MemTable t;
    FillProtocolTable(t);
    // Switches from the FakeDesktop to the real tool runner; the last line puts the fake back.
    SetToolRunner(nullptr);
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    // Puts PATH back when the test ends, including when an ASSERT leaves it early.
    struct Restore {
        std::string path;
        ~Restore() { ::setenv("PATH", path.c_str(), 1); }
    } restore{saved};
    const std::string tools = root / "tools";
    std::filesystem::create_directories(tools);
    TMSExcelExport x;
    x.CSVMap = kAllColumns;
    x.AfterExport = [&](TMSExcelExport& sender) { ExportEndMessage(nullptr, sender); };

    ::setenv("PATH", tools.c_str(), 1);
    x.Export(t);
    EXPECT_FALSE(x.Opened());
    ASSERT_FALSE(x.FileName().empty());
    // Header keeps its default, so the three records fill rows 1 to 3 and G3 is the last record's
    // last field.
    EXPECT_EQ(ReadXlsx(x.FileName()).cells.count("G3"), 1u);  // whole
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // Masking with 0xF0 keeps just the icon bits of the style.
    EXPECT_EQ(boxes.Boxes()[0].style & 0xF0, unsigned{MB_ICONINFORMATION});
    EXPECT_EQ(boxes.Boxes()[0].text,
              "Der Export ist abgeschlossen.\nKein Programm zum Öffnen "
              "der Arbeitsmappe gefunden (xdg-open).\nDie Arbeitsmappe "
              "liegt in '" +
                  x.FileName() + "'.");
    const std::string first = x.FileName();

    // An opener that finds no program for the file ends with an error and starts nothing.
    const std::string marker = root / "opener-ran";
    testing_support::WriteTextFile(tools + "/xdg-open",
                                   "#!/bin/sh\necho \"$1\" > '" + marker + "'\nexit 3\n");
    std::filesystem::permissions(tools + "/xdg-open", std::filesystem::perms::owner_all);
    x.Export(t);
    // Opened is true once the opener has started, even though it fails; each export gets a new
    // file name.
    EXPECT_TRUE(x.Opened());
    EXPECT_NE(x.FileName(), first);
    EXPECT_TRUE(std::filesystem::exists(first));  // the first one is still there
    // The opener was given the file; it has ended (with its error) once it wrote the marker.
    EXPECT_TRUE(widget_testing::WaitUntil([&] {
        std::ifstream in(marker);
        std::string line;
        return std::getline(in, line) && line == x.FileName();
    }));
    EXPECT_TRUE(std::filesystem::exists(x.FileName()));
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    // The opener's failing exit is not reported: the box has no "Kein Programm" line.
    EXPECT_EQ(boxes.Boxes()[1].text,
              "Der Export ist abgeschlossen.\nDie Arbeitsmappe liegt in '" + x.FileName() + "'.");
    SetToolRunner(&desktop);
}
