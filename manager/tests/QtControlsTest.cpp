/*
 * Checks the Qt wrappers against real widgets: a grid's column order, widths and hidden columns,
 * and a form's position and size, each written through TRegistryEx and read back into a fresh
 * widget with the same object name. It also checks a rich text log and a list box that keep only
 * their newest lines. The log test shows that lines reach the QPlainTextEdit document only after
 * the event loop runs or Flush is called.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QWidget>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/MessageLists.h"
#include "foundation/TRegistryEx.h"
#include "manager/QtControls.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Application.h"
#include "platform/RegistryStore.h"
#include "testing/TestRoot.h"

using manager::TQtDBGrid;
using manager::TQtForm;
using manager::TQtListBox;
using manager::TQtRichEdit;
using Strings = std::vector<std::string>;

namespace {

// Each test gets its own temporary root and registry, and the application title is cleared again
// so later tests start without it.
class QtControls : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetApplicationTitle("Taldo Test"); }
    void TearDown() override { platform::SetApplicationTitle(""); }

    testing_support::TestRoot root;
    TRegistryEx registry;
};

// A grid view of named columns "A", "B", ... over a model of one row.
class GridView {
  public:
    // Every column starts at width 64 in the order A to E, which is the baseline the expected
    // layout strings assume.
    explicit GridView(int columns) : model(1, columns) {
        for (int i = 0; i < columns; ++i)
            model.setHeaderData(i, Qt::Horizontal, QString(QChar('A' + i)));
        view.setObjectName("Terminals");
        view.setModel(&model);
        view.horizontalHeader()->setDefaultSectionSize(64);
        for (int i = 0; i < columns; ++i) view.horizontalHeader()->resizeSection(i, 64);
    }
    // The columns in their order: title, a minus when hidden, ID and width ("D-3:64").
    Strings Layout() {
        // A new wrapper on each call, so the layout is read from the view's header and not from a
        // wrapper kept earlier.
        TQtDBGrid grid(view);
        Strings out;
        for (int i = 0; i < grid.ColumnCount(); ++i) {
            const TColumn& c = grid.Columns(i);
            out.push_back(c.TitleCaption() + (c.Visible() ? "" : "-") + std::to_string(c.ID()) +
                          ":" + std::to_string(c.Width()));
        }
        return out;
    }

    QStandardItemModel model;
    QTableView view;
};

}  // namespace

TEST_F(QtControls, AGridLayoutComesBackIntoAFreshView) {
    GridView saved(5);
    {
        TQtDBGrid grid(saved.view);
        // Moving ID 3 to index 0 pushes 0, 1 and 2 one place right; then ID 4 to index 1 gives 3 4
        // 0 1 2, the order the expected layout lists.
        grid.FindItemID(3)->SetIndex(0);  // 3 0 1 2 4
        grid.FindItemID(4)->SetIndex(1);  // 3 4 0 1 2
        grid.FindItemID(0)->SetWidth(120);
        grid.FindItemID(1)->SetWidth(90);
        grid.FindItemID(1)->SetVisible(false);  // hidden, it keeps its width
        grid.FindItemID(4)->SetWidth(30);
        EXPECT_EQ(grid.FindItemID(4)->Index(), 1);
        // Five columns have IDs 0 to 4, so ID 5 finds nothing and index 5 throws.
        EXPECT_EQ(grid.FindItemID(5), nullptr);
        EXPECT_THROW(grid.Columns(5), std::out_of_range);
    }
    EXPECT_EQ(saved.Layout(), (Strings{"D3:64", "E4:30", "A0:120", "B-1:90", "C2:64"}));
    EXPECT_TRUE(saved.view.horizontalHeader()->isSectionHidden(1));
    // The header's own visual order shows the move made through the wrapper.
    EXPECT_EQ(saved.view.horizontalHeader()->visualIndex(3), 0);

    TQtDBGrid savedGrid(saved.view);
    // The new wrapper over the same view picks up what the earlier one set on the header.
    registry.Write(&savedGrid, nullptr, HKEY_CURRENT_USER);
    GridView fresh(5);
    TQtDBGrid freshGrid(fresh.view);
    // The fresh view starts in order A to E at width 64, so every difference must come from the
    // read.
    registry.Read(&freshGrid, nullptr, HKEY_CURRENT_USER);
    EXPECT_EQ(fresh.Layout(), saved.Layout());

    // Shown again, the hidden column has its width back.
    freshGrid.FindItemID(1)->SetVisible(true);
    // Shown again, the column has its stored 90 and not the default 64.
    EXPECT_EQ(fresh.view.horizontalHeader()->sectionSize(1), 90);
    EXPECT_EQ(fresh.Layout(), (Strings{"D3:64", "E4:30", "A0:120", "B1:90", "C2:64"}));
}

TEST_F(QtControls, AFormKeepsItsPositionAndSize) {
    QWidget window;
    window.setObjectName("MainForm");
    TQtForm form(window);
    form.SetLeft(30);
    form.SetTop(40);
    form.SetWidth(500);
    form.SetHeight(300);
    registry.Write(&form, HKEY_CURRENT_USER);
    QWidget other;
    other.setObjectName("MainForm");
    TQtForm fresh(other);
    // The second widget shares only the object name, yet it gets the first widget's geometry.
    registry.Read(&fresh, HKEY_CURRENT_USER);
    EXPECT_EQ(fresh.Name(), "MainForm");
    EXPECT_EQ(std::vector<int>({fresh.Top(), fresh.Left(), fresh.Height(), fresh.Width()}),
              std::vector<int>({40, 30, 300, 500}));
}

TEST_F(QtControls, ARichTextLogKeepsItsNewestLinesAndShowsErrorsRed) {
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    TQtRichEdit log(edit);
    EXPECT_EQ(log.LineCount(), 0);
    // Messages 9, 19, ..., 149 are errors.
    for (int i = 0; i < 150; ++i)
        ListMessage(&log, "Meldung " + std::to_string(i), i % 10 == 9 ? 1 : 0, 0, 60, 100);
    ASSERT_EQ(log.LineCount(), 101);
    EXPECT_EQ(log.Line(0), "*** Meldung 49");  // every tenth message is an error
    EXPECT_EQ(log.Line(1), "    Meldung 50");
    EXPECT_EQ(log.Line(100), "*** Meldung 149");
    for (int i : {0, 10, 100}) EXPECT_TRUE(log.IsRed(i)) << i;
    for (int i : {1, 9, 11, 99}) EXPECT_FALSE(log.IsRed(i)) << i;
    // The burst waits for the event loop, then reaches the document at once, within its limit.
    EXPECT_TRUE(edit.document()->isEmpty());
    ASSERT_TRUE(widget_testing::WaitUntil([&] { return !edit.document()->isEmpty(); }));
    EXPECT_EQ(edit.document()->blockCount(), 101);
    EXPECT_EQ(edit.document()->firstBlock().text().toStdString(), "*** Meldung 49");
    EXPECT_EQ(edit.document()->lastBlock().text().toStdString(), "*** Meldung 149");
    // characterCount includes the final paragraph separator, so minus one is the end of the text.
    EXPECT_EQ(edit.textCursor().position(), edit.document()->characterCount() - 1);
    for (int i = 150; i < 160; ++i)
        ListMessage(&log, "Meldung " + std::to_string(i), i % 10 == 9 ? 1 : 0, 0, 60, 100);
    // Ten more messages push out 49 to 58.
    EXPECT_EQ(log.Line(0), "*** Meldung 59");
    // Flush writes the pending lines now; the document still holds 101 blocks.
    log.Flush();
    EXPECT_EQ(edit.document()->blockCount(), 101);
    EXPECT_EQ(edit.document()->firstBlock().text().toStdString(), "*** Meldung 59");
    EXPECT_EQ(edit.textCursor().position(), edit.document()->characterCount() - 1);

    // An empty line is a line; the last line goes, then every other one.
    log.AddLine("", false);
    EXPECT_EQ(log.LineCount(), 102);
    log.DeleteLine(101);
    EXPECT_EQ(log.Line(100), "*** Meldung 159");
    EXPECT_TRUE(log.IsRed(100));
    // Lines now hold messages 60 to 159; deleting index 8 (message 68) moves error 69 into its
    // place, still red.
    log.DeleteLine(0);  // the next line moves up with its colour
    EXPECT_EQ(log.Line(0), "    Meldung 60");
    EXPECT_FALSE(log.IsRed(0));
    log.DeleteLine(8);
    EXPECT_EQ(log.Line(8), "*** Meldung 69");
    EXPECT_TRUE(log.IsRed(8));
    log.Flush();
    EXPECT_EQ(edit.document()->firstBlock().text().toStdString(), "    Meldung 60");
    EXPECT_EQ(log.Line(8), "*** Meldung 69");
    EXPECT_TRUE(log.IsRed(8));
    while (log.LineCount() > 0) log.DeleteLine(0);
    // The red mark holds for an empty line too, and a single empty line survives Flush.
    log.AddLine("", true);
    EXPECT_EQ(log.LineCount(), 1);
    EXPECT_TRUE(log.IsRed(0));
    log.Flush();
    EXPECT_EQ(log.LineCount(), 1);
    EXPECT_TRUE(log.IsRed(0));
    log.Clear();
    EXPECT_EQ(log.LineCount(), 0);
}

TEST_F(QtControls, AListBoxKeepsItsNewestLinesAndSelectsTheLast) {
    QListWidget list;
    TQtListBox box(list);
    for (int i = 0; i < 12; ++i) box.Add("alt");
    // Twelve lines plus the break line leave 11 items, with the break last at row 10 and selected.
    ListMessageBreak(&box, '=', 0, 10, 10);
    EXPECT_EQ(list.count(), 11);
    EXPECT_EQ(list.item(10)->text(), "    ==========");
    EXPECT_EQ(list.currentRow(), 10);
}
