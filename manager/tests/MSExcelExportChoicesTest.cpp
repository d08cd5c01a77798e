/*
 * Tests which fields the spreadsheet export offers and how its choices are kept in the registry
 * under a key per form and table. The choices are field order, checks, the time part and the
 * column header. RestoreExportChoices reads the stored choices, or stores the defaults on first
 * use. StartExport stores the operator's choices, fills the TMSExcelExport object and hands the
 * workbook to the desktop, which the fake records. Each fixture test sets the application title
 * and a fresh global RegistryEx, which the tested code reads, and clears both afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/TRegistryEx.h"
#include "manager/FehlerProtocolTable.h"
#include "manager/MSExcelExportChoices.h"
#include "manager/tests/ExportTables.h"
#include "manager/tests/XlsxReadBack.h"
#include "platform/Application.h"
#include "platform/Locations.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

using platform::FieldType;
using platform::MemTable;
using testing_support::DefineExportTable;
using testing_support::FakeDesktop;
using testing_support::RaisedMessage;
using testing_support::ReadXlsx;
using testing_support::TestRoot;

namespace {

const AnsiString kForm = "FehlerProtocolForm";

// Compares items as name and check pairs, so order and checks are tested together.
std::vector<std::pair<std::string, bool>> Checks(const std::vector<TExportItem>& items) {
    std::vector<std::pair<std::string, bool>> out;
    for (const TExportItem& i : items) out.push_back({i.FieldName, i.Checked});
    return out;
}
using Expected = std::vector<std::pair<std::string, bool>>;

class Choices : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetApplicationTitle("Taldo Verwaltung");
        // The tested code uses this global object; WithoutRegistryObject deletes it to reach the
        // error path.
        RegistryEx = new TRegistryEx;
    }
    void TearDown() override {
        delete RegistryEx;
        RegistryEx = nullptr;
        platform::SetApplicationTitle("");
    }
    // Fields are stored below the form and table key as FieldExported\<name> and
    // FieldSequence\<name>.
    bool Stored(const AnsiString& table, const AnsiString& value) {
        return RegistryEx->ValueExists(ExportChoicesKey(kForm, table) + "\\" + value,
                                       HKEY_CURRENT_USER);
    }

    TestRoot root;
    FakeDesktop desktop;
    platform::ScriptedMessageBoxes boxes;
};

}  // namespace

// With true, Tag 0 is offered checked and Tag 1 unchecked, while Tags 2 and -1 are left out. With
// false, every field is offered checked. Table order is kept.
TEST(OfferedFields, ByTag) {
    MemTable t;
    DefineExportTable(t, {{"A", 0}, {"B", 1}, {"C", 2}, {"D", -1}, {"E", 0}});
    EXPECT_EQ(Checks(OfferedFields(t, true)), (Expected{{"A", true}, {"B", false}, {"E", true}}));
    EXPECT_EQ(Checks(OfferedFields(t, false)),
              (Expected{{"A", true}, {"B", true}, {"C", true}, {"D", true}, {"E", true}}));
    EXPECT_EQ(OfferedFields(t, true)[1].DisplayLabel, "Label B");

    // The error log offers all seven, checked, under their labels.
    MemTable log;
    DefineProtocolTable(log);
    std::vector<AnsiString> labels;
    for (const TExportItem& i : OfferedFields(log, true)) {
        EXPECT_TRUE(i.Checked);
        labels.push_back(i.DisplayLabel);
    }
    EXPECT_EQ(labels, (std::vector<AnsiString>{"Numerator", "Fehler", "Datum", "Vorgang",
                                               "Botschaft", "erweitert", "Exception"}));
}

// Both boxes are stored at once, but per-field values only once an export starts.
TEST_F(Choices, DefaultsAreStoredOnFirstUse) {
    MemTable t;
    DefineExportTable(t, {{"A", 0}, {"B", 1}});
    TExportChoices c = RestoreExportChoices(kForm, t, true);
    EXPECT_FALSE(c.TimeState);
    EXPECT_TRUE(c.ColumnHeader);
    EXPECT_EQ(Checks(c.Items), (Expected{{"A", true}, {"B", false}}));
    EXPECT_TRUE(Stored("Daten", "TimeState"));
    EXPECT_TRUE(Stored("Daten", "ColumnHeader"));
    EXPECT_FALSE(Stored("Daten", "FieldExported\\A"));
}

// Trace: A B C D become A D B C after the two swaps, then B is checked and A unchecked, giving A
// off, D B C on.
TEST_F(Choices, AnExportStoresOrderAndChecksForTheNextForm) {
    MemTable t;
    DefineExportTable(t, {{"A", 0}, {"B", 1}, {"C", 0}, {"D", 0}});
    TExportChoices c = RestoreExportChoices(kForm, t, true);
    // The operator moves D up twice, checks B, unchecks A, sets both boxes.
    std::swap(c.Items[3], c.Items[2]);
    std::swap(c.Items[2], c.Items[1]);
    c.Items[2].Checked = true;
    c.Items[0].Checked = false;
    c.TimeState = true;
    c.ColumnHeader = false;
    TMSExcelExport x;
    int before = 0;
    ASSERT_TRUE(StartExport(nullptr, x, t, c, kForm, [&] { ++before; }));
    EXPECT_EQ(before, 1);
    // Only checked fields enter the map, in the shown order, each with a leading $.
    EXPECT_EQ(x.CSVMap, "$D,$B,$C");
    EXPECT_EQ(x.DateFormat, "dd/mm/yyyy hh:nn:ss");
    EXPECT_EQ(x.Header, 0);
    EXPECT_EQ(desktop.started.size(), 1u);

    const TExportChoices again = RestoreExportChoices(kForm, t, true);
    EXPECT_TRUE(again.TimeState);
    EXPECT_FALSE(again.ColumnHeader);
    EXPECT_EQ(Checks(again.Items), (Expected{{"A", false}, {"D", true}, {"B", true}, {"C", true}}));

    // Later the table has lost A and gained E (Tag 1) and F (Tag 0): the others keep their
    // order, the new ones stand at their own places with their default checks.
    MemTable changed;
    // D B C keep their stored order. E is new with Tag 1, so it stands first, unchecked; F is new
    // with Tag 0, so it stands last, checked.
    DefineExportTable(changed, {{"E", 1}, {"B", 1}, {"C", 0}, {"D", 0}, {"F", 0}});
    EXPECT_EQ(Checks(RestoreExportChoices(kForm, changed, true).Items),
              (Expected{{"E", false}, {"D", true}, {"B", true}, {"C", true}, {"F", true}}));
}

TEST_F(Choices, TheTimePartReachesTheWorkbook) {
    MemTable log;
    DefineProtocolTable(log);
    log.Open();
    log.Append();
    log.FieldByName("Numerator").SetAsInteger(0);
    log.FieldByName("Datum").SetAsDateTime(EncodeDateTime(2024, 5, 17, 13, 45, 30, 0));
    log.Post();
    TExportChoices c = RestoreExportChoices(kForm, log, true);
    c.TimeState = true;
    TMSExcelExport x;
    ASSERT_TRUE(StartExport(nullptr, x, log, c, kForm));
    // The second entry of the desktop's first start is read back as the workbook file.
    const auto book = ReadXlsx(desktop.started.at(0).at(1));
    // Datum is the third field, so its first data cell is C2; the time part appears in the
    // spreadsheet's own notation.
    EXPECT_EQ(book.cells.at("C2").format, "dd.mm.yyyy hh:mm:ss");
    EXPECT_EQ(book.cells.at("C1").value, "Datum");
}

TEST_F(Choices, NothingCheckedShowsTheBoxAndStoresNothing) {
    MemTable t;
    DefineExportTable(t, {{"A", 1}, {"B", 1}});
    TExportChoices c = RestoreExportChoices(kForm, t, true);
    c.TimeState = true;
    TMSExcelExport x;
    int before = 0;
    EXPECT_FALSE(StartExport(nullptr, x, t, c, kForm, [&] { ++before; }));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // The caption is the application title set in SetUp, " - ", and the string's text.
    EXPECT_EQ(boxes.Boxes()[0].caption, "Taldo Verwaltung - " + LoadStr(16101));
    EXPECT_EQ(boxes.Boxes()[0].text, LoadStr(16102));
    EXPECT_EQ(boxes.Boxes()[0].style & MB_ICONERROR, MB_ICONERROR);
    EXPECT_EQ(before, 0);
    EXPECT_TRUE(desktop.started.empty());
    EXPECT_FALSE(Stored("Daten", "FieldExported\\A"));
    EXPECT_FALSE(Stored("Daten", "FieldSequence\\A"));
    EXPECT_FALSE(RestoreExportChoices(kForm, t, true).TimeState);

    // A second start once an item is checked adds the time part once.
    c.Items[0].Checked = true;
    // The failed start left the time part off x, so this start adds it once, not twice.
    ASSERT_TRUE(StartExport(nullptr, x, t, c, kForm));
    EXPECT_EQ(x.DateFormat, "dd/mm/yyyy hh:nn:ss");
}

TEST_F(Choices, WithoutRegistryObject) {
    delete RegistryEx;
    RegistryEx = nullptr;
    MemTable t;
    DefineExportTable(t, {{"A", 0}});
    EXPECT_EQ(RaisedMessage([&] { RestoreExportChoices(kForm, t, true); }), LoadStr(16100));
    // The raised text is not empty, so the comparison above can tell the error apart from no
    // message.
    EXPECT_FALSE(LoadStr(16100).empty());
}
