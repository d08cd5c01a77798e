/*
 * Tests the column dialog, which lists a grid's columns as a check list. A check hides or shows a
 * column, the up and down buttons move the selected one, and the recreate button brings back the
 * grid's first order with every column shown. Each case runs once against a FakeGrid and once
 * against a QTableView behind TQtDBGrid, and compares the grid's columns with the form's rows so
 * the two stay alike. The last test goes through TGridColumnEnableDialog::Execute with a scripted
 * modal answer and checks its result for each way of closing the form.
 */
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "manager/GridColumnEnableDialog.h"
#include "manager/QtControls.h"
#include "manager/testing/WidgetTests.h"
#include "testing/FakeGrid.h"
#include "testing/TestRoot.h"

using testing_support::FakeGrid;
using widget_testing::OnNextModal;

namespace {

// The columns of a grid by title, a minus before a hidden one: "A -B C".
std::string Columns(const TDBGrid& grid) {
    std::string out;
    for (int i = 0; i < grid.ColumnCount(); ++i) {
        const TColumn& c = grid.Columns(i);
        out += (i ? " " : "") + std::string(c.Visible() ? "" : "-") + c.TitleCaption();
    }
    return out;
}

// The form as the operator sees it: its rows like the grid's columns, the selected row and
// the move buttons ("sel=1 up down", "-up" for a disabled one).
std::string Rows(const TGridColumnEnableForm& form) {
    std::string out;
    // Reads check states and texts straight from the list widget, in the same format as Columns,
    // so one expected string covers both grid and form.
    for (int i = 0; i < form.CheckListBox->count(); ++i) {
        const QListWidgetItem* item = form.CheckListBox->item(i);
        out += (i ? " " : "") + std::string(item->checkState() == Qt::Checked ? "" : "-") +
               item->text().toStdString();
    }
    return out;
}
std::string Selection(const TGridColumnEnableForm& form) {
    // currentRow is -1 when the list is empty, which the no-columns case expects as "sel=-1".
    return "sel=" + std::to_string(form.CheckListBox->currentRow()) +
           (form.UpButton->isEnabled() ? " up" : " -up") +
           (form.DownButton->isEnabled() ? " down" : " -down");
}

// A grid of n columns "A", "B", ...: the description alone, or a QTableView seen through its
// adapter.
struct AnyGrid {
    // Lets each case build either kind of grid behind one pointer, so the form only ever sees a
    // TDBGrid.
    virtual ~AnyGrid() = default;
    virtual TDBGrid& Grid() = 0;
};
struct Described : AnyGrid {
    explicit Described(int n) : grid("Grid", n) {}
    TDBGrid& Grid() override { return grid; }
    FakeGrid grid;
};
struct Viewed : AnyGrid {
    // model(0, n) has no rows and n columns. Members are built in declaration order, so the view
    // exists before grid takes it, although the model is set only afterwards.
    explicit Viewed(int n) : model(0, n), grid(view) {
        // Header i is the letter 'A' + i, so four columns read A B C D.
        for (int i = 0; i < n; ++i) model.setHeaderData(i, Qt::Horizontal, QString(QChar('A' + i)));
        view.setModel(&model);
    }
    TDBGrid& Grid() override { return grid; }
    QStandardItemModel model;
    QTableView view;
    manager::TQtDBGrid grid;
};

// Sets the item's state as a click on its box would; the form reacts to the item change, so a
// column hides without any button.
void Check(TGridColumnEnableForm& form, int row, bool checked) {
    form.CheckListBox->item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

}  // namespace

// Up is on only past the first row and down only before the last, e.g. 5 rows with row 4 selected
// gives up alone. With no rows, or with selection -1, both are off.
TEST(GridColumnEnable, TheMoveButtonsFollowTheSelectedRow) {
    struct Case {
        int rows, selected;
        bool up, down;
    } cases[] = {{0, -1, false, false}, {1, 0, false, false}, {2, 0, false, true},
                 {2, 1, true, false},   {5, 2, true, true},   {5, 4, true, false}};
    for (const Case& c : cases) {
        ColumnMoveButtons b = ColumnMoveButtonStates(c.rows, c.selected);
        EXPECT_EQ(b.Up, c.up) << c.rows << "/" << c.selected;
        EXPECT_EQ(b.Down, c.down) << c.rows << "/" << c.selected;
    }
}

TEST(GridColumnEnable, TheFormChangesTheGridsColumnsInPlace) {
    struct Case {
        const char* what;
        int columns;
        // Runs on the shown form and may check intermediate states itself.
        std::function<void(TGridColumnEnableForm&)> steps;
        std::string grid;       // the grid's columns at the end, as the rows show them
        std::string selection;  // selected row and move buttons at the end
    } cases[] = {
        {"shown as it is", 3, [](TGridColumnEnableForm&) {}, "A B C", "sel=0 -up down"},
        {"one column: the check still hides and shows", 1,
         [](TGridColumnEnableForm& f) {
             Check(f, 0, false);
             EXPECT_EQ(Rows(f), "-A");
             Check(f, 0, true);
         },
         "A", "sel=0 -up -down"},
        {"no columns", 0, [](TGridColumnEnableForm& f) { f.RecreateButton->click(); }, "",
         "sel=-1 -up -down"},
        {"row 1 up twice: the second press finds the button off", 3,
         [](TGridColumnEnableForm& f) {
             f.CheckListBox->setCurrentRow(1);
             f.UpButton->click();
             EXPECT_EQ(Selection(f), "sel=0 -up down");
             f.UpButton->click();
             f.UpButtonClick();  // the handler itself does nothing on row 0 either
         },
         "B A C", "sel=0 -up down"},
        {"down to the last row", 3,
         [](TGridColumnEnableForm& f) {
             f.DownButton->click();
             f.DownButton->click();
             f.DownButtonClick();
         },
         "B C A", "sel=2 up -down"},
        {"the check of a row that is not selected", 3,
         [](TGridColumnEnableForm& f) { Check(f, 2, false); }, "A B -C", "sel=0 -up down"},
        {"hidden and reordered, then <<< on the same column", 4,
         [](TGridColumnEnableForm& f) {
             Check(f, 1, false);
             f.CheckListBox->setCurrentRow(3);
             f.UpButton->click();  // A -B D C
             f.CheckListBox->setCurrentRow(0);
             f.DownButton->click();  // -B A D C
             Check(f, 3, false);
             EXPECT_EQ(Rows(f), "-B A D -C");
             f.CheckListBox->setCurrentRow(2);  // D
             // Trace: A B C D, hide B, move D up, move A down, hide C gives -B A D -C. Recreate
             // restores A B C D, all shown, and keeps D selected, now row 3, so only up is on.
             f.RecreateButton->click();
         },
         "A B C D", "sel=3 up -down"},
    };
    for (const Case& c : cases) {
        // The same steps and expectations hold for both grids, so a difference between the
        // adapters fails under the trace's suffix.
        for (bool viewed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (viewed ? " (view)" : " (description)"));
            std::unique_ptr<AnyGrid> grid;
            if (viewed)
                grid = std::make_unique<Viewed>(c.columns);
            else
                grid = std::make_unique<Described>(c.columns);
            // The form changes this grid directly, so every step is visible in the grid without
            // pressing OK.
            TGridColumnEnableForm form(nullptr, &grid->Grid());
            form.show();
            c.steps(form);
            EXPECT_EQ(Columns(grid->Grid()), c.grid);
            // The rows must read the same as the grid: the form never shows an order or a check
            // the grid lacks.
            EXPECT_EQ(Rows(form), c.grid);
            EXPECT_EQ(Selection(form), c.selection);
        }
    }
}

// Trace for every case: A B C, hide B, move the selected A down gives -B A C. This stays in the
// grid whatever closes the form, because the form changes the grid in place.
TEST(GridColumnEnable, ExecuteIsTrueForOkAndEscFalseForTheFrameAndKeepsTheChanges) {
    testing_support::TestRoot root;
    struct Case {
        const char* what;
        std::function<void(TGridColumnEnableForm&)> close;
        bool result;
    } cases[] = {
        {"OK", [](TGridColumnEnableForm& f) { f.OkButton->click(); }, true},
        {"Esc", [](TGridColumnEnableForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }, true},
        {"Enter", [](TGridColumnEnableForm& f) { QTest::keyClick(&f, Qt::Key_Return); }, true},
        {"the window's frame", [](TGridColumnEnableForm& f) { f.close(); }, false},
    };
    for (const Case& c : cases) {
        FakeGrid grid("Grid", 3);
        TGridColumnEnableDialog dialog(nullptr);
        // Set before Execute, which hands the grid to the form it builds.
        dialog.Grid = &grid;
        std::string caption;
        // Execute shows the form modally, so the steps run from the hook when it appears and must
        // close it for Execute to return.
        OnNextModal([&](QWidget* w) {
            auto* form = dynamic_cast<TGridColumnEnableForm*>(w);
            ASSERT_NE(form, nullptr);
            caption = form->windowTitle().toStdString();
            Check(*form, 1, false);
            form->DownButton->click();
            c.close(*form);
        });
        EXPECT_EQ(dialog.Execute(), c.result) << c.what;
        EXPECT_EQ(Columns(grid), "-B A C") << c.what;
        EXPECT_EQ(caption, "Spalten bearbeiten");
    }
}
