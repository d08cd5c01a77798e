// The grid over a table: cells read the records without moving the cursor (an open edit stays
// open); the grid's current row and the table's cursor follow each other, also through loads,
// posts, deletes and a detached data source; the grid's look and keys.
#include <gtest/gtest.h>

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

struct Grid {
    MemTable table{"T"};
    std::unique_ptr<TDataSetModel> model;
    TDataSetGridView view;

    Grid() {
        table.AddField("Id", FieldType::String, 10, true).DisplayLabel = "Kennung";
        table.AddField("Seconds", FieldType::Integer);
        table.AddIndex("IdIdx", "Id", true);
        table.Open();
        table.LoadFromText("\"Id\",\"Seconds\"\r\n\"a\",1\r\n\"b\",2\r\n\"c\",3\r\n\"d\",4\r\n",
                           "t");
        model = std::make_unique<TDataSetModel>(table, std::vector<AnsiString>{"Id", "Seconds"});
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
    void Click(int row) { view.setCurrentIndex(model->index(row, 1)); }
};

}  // namespace

TEST(DataSetGrid, CellsReadTheRecordsWithoutMovingTheCursor) {
    Grid g;
    EXPECT_EQ(g.model->columnCount(), 2);
    EXPECT_EQ(g.model->headerData(0, Qt::Horizontal).toString(), "Kennung");
    EXPECT_EQ(g.model->headerData(1, Qt::Horizontal).toString(), "Seconds");
    EXPECT_EQ(g.model->index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
              Qt::AlignRight);
    ASSERT_TRUE(g.table.Locate("Id", "b"));
    g.table.Edit();
    g.table.FieldByName("Seconds").SetAsInteger(20);
    g.view.show();
    widget_testing::ProcessEvents();
    g.view.repaint();
    // Every cell read: the edit is still open on its record, the grid shows what is posted.
    EXPECT_EQ(g.Rows(), "abcd");
    EXPECT_EQ(g.Cell(1, 1), "2");
    EXPECT_EQ(g.table.State(), DataSetState::Edit);
    EXPECT_EQ(g.table.RecNo(), 2);
    g.table.Post();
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
    const Step steps[] = {
        {"the operator picks a row", [](Grid& x) { x.Click(2); }, "abcd", 2},
        {"a locate", [](Grid& x) { x.table.Locate("Id", "b"); }, "abcd", 1},
        {"the last record", [](Grid& x) { x.table.Last(); }, "abcd", 3},
        {"a new record",
         [](Grid& x) {
             x.table.Insert();
             x.table.FieldByName("Id").SetAsString("bb");
             x.table.Post();
         },
         "abbbcd", 2},
        {"an edit that moves the record",
         [](Grid& x) {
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
    for (const Step& step : steps) {
        step.act(g);
        EXPECT_EQ(g.Rows(), step.rows) << step.what;
        EXPECT_EQ(g.view.CurrentRow(), step.current) << step.what;
        EXPECT_EQ(g.table.RecNo() - 1, step.current) << step.what;
        if (step.current >= 0) {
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
    g.Click(3);
    EXPECT_EQ(g.table.State(), DataSetState::Edit);
    EXPECT_EQ(g.table.RecNo(), 2);
    EXPECT_EQ(g.view.CurrentRow(), 1);
    g.table.Cancel();
    EXPECT_EQ(g.Cell(1, 1), "2");
}

// The data source taken away: no rows, no notifications; back: the table as it is now, the
// grid on the cursor's row.
TEST(DataSetGrid, ADetachedSourceShowsNothingUntilItIsBack) {
    Grid g;
    g.model->SetAttached(false);
    EXPECT_EQ(g.model->rowCount(), 0);
    g.table.LoadFromText("\"Id\",\"Seconds\"\r\n\"p\",\r\n\"q\",\r\n\"r\",\r\n", "t");
    g.table.Locate("Id", "r");
    EXPECT_EQ(g.model->rowCount(), 0);
    EXPECT_EQ(g.view.CurrentRow(), -1);
    g.model->SetAttached(true);
    EXPECT_EQ(g.Rows(), "pqr");
    EXPECT_EQ(g.view.CurrentRow(), 2);
}

TEST(DataSetGrid, RowsOfSeventeenPixelsEnterMovesLikeTab) {
    Grid g;
    g.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.view));
    EXPECT_EQ(g.view.verticalHeader()->defaultSectionSize(), 17);
    EXPECT_EQ(g.view.rowHeight(0), 17);
    EXPECT_FALSE(g.view.verticalHeader()->isVisible());
    EXPECT_EQ(g.view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(g.view.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(g.view.editTriggers(), QAbstractItemView::NoEditTriggers);
    g.view.setFocus();
    g.view.setCurrentIndex(g.model->index(1, 0));
    QTest::keyClick(&g.view, Qt::Key_Return);
    EXPECT_EQ(g.view.currentIndex().column(), 1);
    EXPECT_EQ(g.view.currentIndex().row(), 1);
    QTest::keyClick(&g.view, Qt::Key_Enter);  // from the last column to the next row
    EXPECT_EQ(g.view.currentIndex().row(), 2);
    EXPECT_EQ(g.table.RecNo(), 3);
}
