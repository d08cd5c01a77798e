// The grid over a table: the model follows every change of the table with signals that Qt's
// model tester checks; cells read the records without moving the cursor (an open edit stays
// open); the grid's current row and the table's cursor follow each other, also through loads,
// posts, deletes and a detached data source; the style hook; the grid's look and keys.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "manager/DataSetGrid.h"
#include "manager/FormTexts.h"
#include "manager/testing/WidgetTests.h"
#include "platform/MemTable.h"

using manager::TDataSetGridView;
using manager::TDataSetModel;
using platform::DataSetState;
using platform::FieldType;
using platform::MemTable;

namespace {

// Members are destroyed in reverse order: the view and the tester go first, then the model, then
// the table, so the table outlives the model that reads it.
struct Grid {
    MemTable table{"T"};
    std::unique_ptr<TDataSetModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;  // checks every signal of the model
    TDataSetGridView view;

    Grid() {
        // Id is a unique string field of width 10 with the header "Kennung"; the unique index
        // IdIdx orders the rows by Id.
        table.AddField("Id", FieldType::String, 10, true).DisplayLabel = "Kennung";
        table.AddField("Seconds", FieldType::Integer);
        table.AddIndex("IdIdx", "Id", true);
        table.Open();
        // Four records, a to d with seconds 1 to 4, loaded as text with a header line.
        table.LoadFromText("\"Id\",\"Seconds\"\r\n\"a\",1\r\n\"b\",2\r\n\"c\",3\r\n\"d\",4\r\n",
                           "t");
        // Columns are chosen by name: Id first, then Seconds.
        model = std::make_unique<TDataSetModel>(
            table, manager::FieldIndexes(table, std::vector<AnsiString>{"Id", "Seconds"}));
        // Fatal reporting stops the test at the first signal that disagrees with the model's
        // answers.
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        view.SetDataSetModel(model.get());
        view.resize(300, 200);
    }
    std::string Cell(int row, int column) const {
        return manager::FromQString(model->index(row, column).data().toString());
    }
    // The ids as the grid shows them.
    std::string Rows() const {
        std::string out;
        for (int r = 0; r < model->rowCount(); ++r) out += Cell(r, 0);
        return out;
    }
    // Column 1 is used, but the grid selects whole rows, so only the row matters.
    void Click(int row) { view.setCurrentIndex(model->index(row, 1)); }
};

}  // namespace

TEST(DataSetGrid, CellsReadTheRecordsWithoutMovingTheCursor) {
    Grid g;
    EXPECT_EQ(g.model->columnCount(), 2);
    EXPECT_EQ(g.model->headerData(0, Qt::Horizontal).toString(), "Kennung");
    EXPECT_EQ(g.model->headerData(1, Qt::Horizontal).toString(), "Seconds");
    // The integer column is right-aligned.
    EXPECT_EQ(g.model->index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
              Qt::AlignRight);
    ASSERT_TRUE(g.table.Locate("Id", "b"));
    // An open edit on b with a changed value; showing and painting the grid must neither post it
    // nor cancel it.
    g.table.Edit();
    g.table.FieldByName("Seconds").SetAsInteger(20);
    g.view.show();
    widget_testing::ProcessEvents();
    g.view.repaint();
    // Every cell read: the edit is still open on its record, the grid shows what is posted.
    EXPECT_EQ(g.Rows(), "abcd");
    EXPECT_EQ(g.Cell(1, 1), "2");
    EXPECT_EQ(g.table.State(), DataSetState::Edit);
    // RecNo is 1-based: row 1 is record 2.
    EXPECT_EQ(g.table.RecNo(), 2);
    g.table.Post();
    // Only after Post does the cell show the new value.
    EXPECT_EQ(g.Cell(1, 1), "20");
}

TEST(DataSetGrid, CurrentRowAndCursorFollowEachOther) {
    Grid g;
    EXPECT_EQ(g.view.CurrentRow(), 0);
    struct Step {
        const char* what;
        std::function<void(Grid&)> act;
        std::string rows;
        int current;  // the grid's current row; the cursor stands there too
    };
    // The steps run in order on one grid, each starting where the previous one ended.
    const Step steps[] = {
        {"the operator picks a row", [](Grid& x) { x.Click(2); }, "abcd", 2},
        {"a locate", [](Grid& x) { x.table.Locate("Id", "b"); }, "abcd", 1},
        {"the last record", [](Grid& x) { x.table.Last(); }, "abcd", 3},
        {"a new record",
         [](Grid& x) {
             // The new record "bb" sorts between b and c under IdIdx, so it lands in row 2, and
             // cursor and grid follow it there.
             x.table.Insert();
             x.table.FieldByName("Id").SetAsString("bb");
             x.table.Post();
         },
         "abbbcd", 2},
        {"an edit that moves the record",
         [](Grid& x) {
             // Renaming bb to e moves the record to the end, and the grid follows to row 4.
             x.table.Edit();
             x.table.FieldByName("Id").SetAsString("e");
             x.table.Post();
         },
         "abcde", 4},
        {"a delete", [](Grid& x) { x.Click(1), x.table.Delete(); }, "acde", 1},
        {"a load",
         [](Grid& x) { x.table.LoadFromText("\"Id\",\"Seconds\"\r\n\"x\",\r\n\"y\",\r\n", "t"); },
         "xy", 0},
        {"an empty table", [](Grid& x) { x.table.EmptyTable(); }, "", -1},
    };
    // In the delete step the comma operator clicks row 1 (b) before deleting it, leaving c in row
    // 1. A load puts both on row 0; an empty table gives row -1, matched by RecNo 0 through the -1
    // below.
    for (const Step& step : steps) {
        step.act(g);
        EXPECT_EQ(g.Rows(), step.rows) << step.what;
        EXPECT_EQ(g.view.CurrentRow(), step.current) << step.what;
        // RecNo is 1-based, hence the -1.
        EXPECT_EQ(g.table.RecNo() - 1, step.current) << step.what;
        if (step.current >= 0) {
            // The selection is checked only when there is a current row.
            EXPECT_TRUE(g.view.selectionModel()->isRowSelected(step.current, QModelIndex()))
                << step.what;
        }
    }
}

// With an edit open the cursor stays: a row picked meanwhile does not post the edit.
TEST(DataSetGrid, AnOpenEditKeepsItsRow) {
    Grid g;
    g.Click(1);
    g.table.Edit();
    g.table.FieldByName("Seconds").SetAsInteger(9);
    // Clicking row 3 during the edit neither posts nor moves: the table stays on record 2 and the
    // grid on row 1.
    g.Click(3);
    EXPECT_EQ(g.table.State(), DataSetState::Edit);
    EXPECT_EQ(g.table.RecNo(), 2);
    EXPECT_EQ(g.view.CurrentRow(), 1);
    // Cancel drops the 9, and the cell keeps the posted 2.
    g.table.Cancel();
    EXPECT_EQ(g.Cell(1, 1), "2");
}

// The data source taken away: no rows, no notifications; back: the table as it is now, the
// grid on the cursor's row.
TEST(DataSetGrid, ADetachedSourceShowsNothingUntilItIsBack) {
    Grid g;
    // While detached the model reports no rows, and changes of the table reach neither it nor the
    // grid.
    g.model->SetAttached(false);
    EXPECT_EQ(g.model->rowCount(), 0);
    g.table.LoadFromText("\"Id\",\"Seconds\"\r\n\"p\",\r\n\"q\",\r\n\"r\",\r\n", "t");
    g.table.Locate("Id", "r");
    EXPECT_EQ(g.model->rowCount(), 0);
    EXPECT_EQ(g.view.CurrentRow(), -1);
    // Reattaching shows the table as loaded meanwhile and puts the grid on the cursor's row: r, at
    // 2.
    g.model->SetAttached(true);
    EXPECT_EQ(g.Rows(), "pqr");
    EXPECT_EQ(g.view.CurrentRow(), 2);
}

TEST(DataSetGrid, RowsOfSeventeenPixelsEnterMovesLikeTab) {
    Grid g;
    g.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.view));
    // Rows are 17 pixels, with no row header, no vertical scroll bar, whole-row selection and no
    // editing in place.
    EXPECT_EQ(g.view.verticalHeader()->defaultSectionSize(), 17);
    EXPECT_EQ(g.view.rowHeight(0), 17);
    EXPECT_FALSE(g.view.verticalHeader()->isVisible());
    EXPECT_EQ(g.view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(g.view.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(g.view.editTriggers(), QAbstractItemView::NoEditTriggers);
    g.view.setFocus();
    g.view.setCurrentIndex(g.model->index(1, 0));
    // Return moves to the next column in the same row, as Tab would.
    QTest::keyClick(&g.view, Qt::Key_Return);
    EXPECT_EQ(g.view.currentIndex().column(), 1);
    EXPECT_EQ(g.view.currentIndex().row(), 1);
    QTest::keyClick(&g.view, Qt::Key_Enter);  // from the last column to the next row
    EXPECT_EQ(g.view.currentIndex().row(), 2);
    // The table's cursor follows to record 3.
    EXPECT_EQ(g.table.RecNo(), 3);
}

namespace {

// Names ordered by Nr; the model shows Name, then Nr.
struct Names {
    MemTable t{"Names"};
    Names() {
        t.AddField("Nr", FieldType::Integer);
        t.AddField("Name", FieldType::String, 20).DisplayLabel = "Der Name";
        // ByNr is not unique and orders the rows by Nr.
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
std::string Cells(const TDataSetModel& m) {
    std::string out;
    // Each row reads as name/number, "a/1" for name a with Nr 1.
    for (int r = 0; r < m.rowCount(); ++r)
        out += (r ? " " : "") + m.index(r, 0).data().toString().toStdString() + "/" +
               m.index(r, 1).data().toString().toStdString();
    return out;
}

}  // namespace

TEST(DataSetModel, FollowsEveryChangeOfTheTable) {
    Names n;
    // {1, 0} shows field 1, Name, first and field 0, Nr, second. The header takes Name's
    // DisplayLabel and shows the plain field name for Nr.
    TDataSetModel model(n.t, {1, 0});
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
             n.t.FieldByName("Nr").SetAsInteger(0);
             n.t.Post();
         },
         "a/0 b/2 C/3"},
        {"a dropped insert and a dropped edit",
         [&] {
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
             n.t.Open();
             n.t.LoadFromText("\"Nr\",\"Name\"\r\n5,\"e\"\r\n0,\"z\"\r\n", "mem");
         },
         "z/0 e/5"},
        {"another order", [&] { n.t.SetIndexName(""); }, "z/0 e/5"},
        {"detached while a record comes", [&] { model.SetAttached(false), n.Add(7, "g"); }, ""},
        {"attached again", [&] { model.SetAttached(true); }, "z/0 e/5 g/7"},
        {"emptied", [&] { n.t.EmptyTable(); }, ""},
    };
    // The steps run in order on one table and model: records appended as 2, 1, 3 show sorted,
    // edits to Nr move rows, closing empties the model, and a record added while detached appears
    // on reattach.
    for (const Step& s : steps) {
        s.change();
        EXPECT_EQ(Cells(model), s.cells) << s.what;
    }
}

// A move of the cursor changes no row: the views keep their rows and selection.
TEST(DataSetModel, ACursorMoveIsNoReset) {
    Names n;
    n.Add(1, "a");
    n.Add(2, "b");
    TDataSetModel model(n.t);
    int resets = 0, moves = 0, cursor = -2;
    // A cursor move must not reset the model; it only calls CursorMoved with the new row, once per
    // move.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    model.CursorMoved = [&](int row) { ++moves, cursor = row; };
    n.t.First();
    n.t.Next();
    EXPECT_EQ(resets, 0);
    // First and Next each report one move, the last one to row 1.
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(cursor, 1);
}

TEST(DataSetModel, PaintingNeitherMovesTheCursorNorTouchesAnEdit) {
    Names n;
    n.Add(1, "a");
    n.Add(2, "b");
    n.Add(3, "c");
    TDataSetModel model(n.t);
    // The Style hook answers per row, column and role; here it gives only tool tips of the form
    // "row,column".
    model.Style = [](int row, int column, int role) {
        return role == Qt::ToolTipRole ? QVariant(QString("%1,%2").arg(row).arg(column))
                                       : QVariant();
    };
    n.t.Locate("Nr", platform::Variant(2));
    n.t.Edit();
    n.t.FieldByName("Name").SetAsString("geändert");

    QTableView view;
    view.setModel(&model);
    view.resize(300, 200);
    view.show();
    // grab renders the view, so each visible cell is read while the edit is open.
    ASSERT_FALSE(view.grab().isNull());
    widget_testing::ProcessEvents();

    EXPECT_EQ(n.t.RecNo(), 2);
    EXPECT_EQ(n.t.State(), platform::DataSetState::Edit);
    EXPECT_EQ(n.t.FieldByName("Name").AsString(), "geändert");
    // The cell shows the posted b, not the unposted edit.
    EXPECT_EQ(model.index(1, 1).data().toString(), "b");  // as posted
    EXPECT_EQ(model.index(2, 0).data(Qt::ToolTipRole).toString(), "2,0");
    n.t.Post();
    EXPECT_EQ(model.index(1, 1).data().toString(), "geändert");
}
