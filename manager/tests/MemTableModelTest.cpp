/*
 * Checks the model that shows a MemTable to Qt views, and the file-dialog helpers. The first test
 * runs a list of changes on a small table and compares the model's cells after each one, while
 * QAbstractItemModelTester checks every signal the model sends. The second test paints a view
 * while a record is being edited. It then checks that the table's cursor, state and unposted value
 * are unchanged and that the model shows only posted data. The last test converts filter strings
 * and replays scripted dialog answers.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QTableView>
#include <functional>
#include <string>

#include "manager/FileDialogs.h"
#include "manager/FormTexts.h"
#include "manager/MemTableModel.h"
#include "manager/testing/WidgetTests.h"

using manager::TMemTableModel;
using platform::FieldType;
using platform::MemTable;

namespace {

// Names ordered by Nr; the model shows Name, then Nr.
struct Names {
    MemTable t{"Names"};
    Names() {
        t.AddField("Nr", FieldType::Integer);
        // The DisplayLabel becomes the model's header for this column, as the first header check
        // expects.
        t.AddField("Name", FieldType::String, 20).DisplayLabel = "Der Name";
        t.AddIndex("ByNr", "Nr", false);
        t.Open();
    }
    void Add(int nr, const char* name) {
        t.Append();
        t.FieldByName("Nr").SetAsInteger(nr);
        t.FieldByName("Name").SetAsString(name);
        t.Post();
    }
};

// The model's cells, "name/nr" a row, joined by blanks.
std::string Cells(const TMemTableModel& m) {
    std::string out;
    for (int r = 0; r < m.rowCount(); ++r)
        out += (r ? " " : "") + m.index(r, 0).data().toString().toStdString() + "/" +
               m.index(r, 1).data().toString().toStdString();
    return out;
}

}  // namespace

TEST(MemTableModel, FollowsEveryChangeOfTheTable) {
    Names n;
    // The list maps model columns to fields: column 0 shows Name (field 1), column 1 shows Nr
    // (field 0).
    TMemTableModel model(n.t, {1, 0});
    // Checks every signal against the model's answers.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Der Name");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Nr");

    struct Step {
        const char* what;
        std::function<void()> change;
        std::string cells;
    } steps[] = {
        {"appended in index order", [&] { n.Add(2, "b"), n.Add(1, "a"), n.Add(3, "c"); },
         "a/1 b/2 c/3"},
        {"an edit that moves the record down",
         [&] {
             n.t.Locate("Nr", platform::Variant(1));
             n.t.Edit();
             // Changing the key from 1 to 4 sorts the record last under ByNr, so its row must move
             // from 0 to 2.
             n.t.FieldByName("Nr").SetAsInteger(4);
             n.t.Post();
         },
         "b/2 c/3 a/4"},
        {"an edit in place",
         [&] {
             n.t.Locate("Nr", platform::Variant(3));
             n.t.Edit();
             n.t.FieldByName("Name").SetAsString("C");
             n.t.Post();
         },
         "b/2 C/3 a/4"},
        {"an edit that moves it up",
         [&] {
             n.t.Locate("Nr", platform::Variant(4));
             n.t.Edit();
             // Key 4 becomes 0, which moves the row from the end back to the first position.
             n.t.FieldByName("Nr").SetAsInteger(0);
             n.t.Post();
         },
         "a/0 b/2 C/3"},
        {"a dropped insert and a dropped edit",
         [&] {
             // Cancel after Append drops the unposted row, and an Edit then Cancel changes
             // nothing, so the cells stay the same.
             n.t.Append();
             n.t.FieldByName("Nr").SetAsInteger(9);
             n.t.Cancel();
             n.t.Edit();
             n.t.Cancel();
         },
         "a/0 b/2 C/3"},
        {"a deletion",
         [&] {
             n.t.Locate("Nr", platform::Variant(2));
             n.t.Delete();
         },
         "a/0 C/3"},
        {"closed", [&] { n.t.Close(); }, ""},
        {"opened and loaded",
         [&] {
             // Close empties the model. After reopening, the text's header line names the fields
             // and ByNr puts the row with 0 before the row with 5.
             n.t.Open();
             n.t.LoadFromText("\"Nr\",\"Name\"\r\n5,\"e\"\r\n0,\"z\"\r\n", "mem");
         },
         "z/0 e/5"},
        {"another order", [&] { n.t.SetIndexName(""); }, "z/0 e/5"},
        {"emptied", [&] { n.t.EmptyTable(); }, ""},
    };
    for (const Step& s : steps) {
        s.change();
        EXPECT_EQ(Cells(model), s.cells) << s.what;
    }
}

TEST(MemTableModel, PaintingNeitherMovesTheCursorNorTouchesAnEdit) {
    Names n;
    n.Add(1, "a");
    n.Add(2, "b");
    n.Add(3, "c");
    TMemTableModel model(n.t);
    // Only the tooltip role gets a value, "row,column". An empty QVariant leaves every other role
    // to the model.
    model.Style = [](int row, int column, int role) {
        return role == Qt::ToolTipRole ? QVariant(QString("%1,%2").arg(row).arg(column))
                                       : QVariant();
    };
    // The table is left in Edit on record 2 with an unposted name while the view paints.
    n.t.Locate("Nr", platform::Variant(2));
    n.t.Edit();
    n.t.FieldByName("Name").SetAsString("geändert");

    QTableView view;
    view.setModel(&model);
    view.resize(300, 200);
    view.show();
    // grab renders the view, which makes it read data and tooltips from the model for each visible
    // cell.
    ASSERT_FALSE(view.grab().isNull());
    widget_testing::ProcessEvents();

    EXPECT_EQ(n.t.RecNo(), 2);
    EXPECT_EQ(n.t.State(), platform::DataSetState::Edit);
    EXPECT_EQ(n.t.FieldByName("Name").AsString(), "geändert");
    EXPECT_EQ(model.index(1, 1).data().toString(), "b");  // as posted
    EXPECT_EQ(model.index(2, 0).data(Qt::ToolTipRole).toString(), "2,0");
    n.t.Post();
    EXPECT_EQ(model.index(1, 1).data().toString(), "geändert");
}

TEST(FileDialogs, FiltersAndScriptedAnswers) {
    struct Case {
        const char* filter;
        const char* want;
    } cases[] = {
        {"Protokoll|*.CSV", "Protokoll (*.CSV)"},
        {"Protokoll|*.CSV|Alle|*.*;*", "Protokoll (*.CSV);;Alle (*.* *)"},
        {"", ""},
        {"ohne Muster", ""},
    };
    // Each "name|pattern" pair becomes "name (pattern)" and pairs are joined by ";;". A ';' inside
    // a pattern becomes a blank, and a filter without a pattern gives "".
    for (const Case& c : cases) EXPECT_EQ(manager::QtNameFilters(c.filter), c.want) << c.filter;

    manager::ScriptedFileDialogs dialogs;
    // Answers are used in the order of the dialog calls.
    dialogs.Answer("/tmp/a.CSV");
    EXPECT_EQ(manager::OpenFileDialog(nullptr, "Titel", "P|*.CSV", "/start"), "/tmp/a.CSV");
    EXPECT_EQ(manager::FolderDialog(nullptr, "Ordner", "/dort"), "");  // no answer left
    // Each dialog call is recorded, the unanswered one too.
    ASSERT_EQ(dialogs.Requests().size(), 2u);
    EXPECT_EQ(dialogs.Requests()[0].kind, manager::TFileDialogRequest::Kind::OpenFile);
    EXPECT_EQ(dialogs.Requests()[0].Filter, "P|*.CSV");
    EXPECT_EQ(dialogs.Requests()[0].InitialDir, "/start");
    EXPECT_EQ(dialogs.Requests()[1].kind, manager::TFileDialogRequest::Kind::Folder);
    EXPECT_EQ(dialogs.Requests()[1].Title, "Ordner");
}
