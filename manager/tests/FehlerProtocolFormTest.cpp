/*
 * Tests the protocol viewer form against logs written into the fixture's folder. The tests cover
 * sorting through the buttons, menu items and sort list, a current row that lands on the newest
 * entry, the sort choice and layout stored on destruction and restored by a later form, and column
 * widths fitted to text. They also cover error-row colours, clearing, opening another log, F5 and
 * Esc, the export and column dialogs, and faults during construction. Each test writes a log with
 * WriteTextFile or the Protocol* writers, builds a TFehlerProtocolForm for folder and "Svc", and
 * reads the results through Processes, CurrentRow and Order. Modal windows are driven by
 * OnNextModal callbacks, and answers for message boxes and file dialogs are queued on boxes and
 * dialogs before the triggering action.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tprotocol.h"
#include "manager/FehlerProtocolForm.h"
#include "manager/FileDialogs.h"
#include "manager/GridColumnEnableDialog.h"
#include "manager/MSExcelExportDialog.h"
#include "manager/QtControls.h"
#include "manager/testing/WidgetTests.h"
#include "manager/tests/ProtocolLogs.h"
#include "manager/tests/XlsxReadBack.h"
#include "platform/Application.h"
#include "platform/Format.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

using testing_support::FakeDesktop;
using testing_support::RaisedMessage;
using testing_support::WriteTextFile;
using widget_testing::OnNextModal;

namespace {

using testing_support::kProtocolHeader;
using testing_support::ProtocolRow;

// Three rows written out of date order: "neu" is the newest, an error.
const std::string kLog = kProtocolHeader + ProtocolRow(0, "*", "01/02/2024 10:00:05", "neu") +
                         ProtocolRow(1, " ", "01/02/2024 10:00:01", "alt") +
                         ProtocolRow(2, " ", "01/02/2024 10:00:03", "mittel");

// Columns of the grid by model column.
enum { cFlag, cNumerator, cDatum, cProcess, cMessage };

// Adds helpers that turn the grid and the sort controls into short strings, so each step of a test
// can be checked with a single comparison.
class ViewerForm : public testing_support::ProtocolFixture {
  protected:
    // The grid's Process column, top to bottom, and where its current row is.
    static std::string Processes(const TFehlerProtocolForm& f) {
        // Rows are joined by single spaces with no leading space, so an empty grid gives "" and
        // the three rows of kLog sorted descending give "neu mittel alt".
        std::string out;
        QAbstractItemModel* m = f.FehlerProtokollGrid->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out += (r ? " " : "") + m->index(r, cProcess).data().toString().toStdString();
        return out;
    }
    static int CurrentRow(const TFehlerProtocolForm& f) {
        // The row is -1 when the grid has no current index.
        return f.FehlerProtokollGrid->currentIndex().row();
    }
    // The sort list, the two buttons, the current row and the process edit:
    // "1 up row=2 neu" ("-" for an unpressed button or no item).
    static std::string Order(const TFehlerProtocolForm& f) {
        // A list with nothing selected contributes "-1", and an unpressed button adds nothing, so
        // a form with no sort choice gives "-1 row=0 ..." rather than a dash.
        return std::to_string(f.IndexListBox->currentIndex()) +
               (f.AscendingButton->isChecked() ? " up" : "") +
               (f.DescendingButton->isChecked() ? " down" : "") +
               " row=" + std::to_string(CurrentRow(f)) + " " + f.ProcessEdit->text().toStdString();
    }

    // Each file dialog the form opens takes the next queued Answer; with none queued the dialog
    // counts as cancelled, and every request, cancelled or not, is kept in Requests.
    manager::ScriptedFileDialogs dialogs;
};

// A main window as the viewer's owner.
struct Owner : QWidget, TFormEx {};

}  // namespace

// Starts with an owner, walks through every way of choosing the order, then changes the layout so
// that destruction stores it and a second form restores it.
TEST_F(ViewerForm, BothOrdersStandOnTheNewestRowAndTheChoiceIsKept) {
    WriteTextFile(LogFile(), kLog);
    {
        Owner owner;
        TFehlerProtocolForm f(&owner, folder, "Svc");
        // The form reports the widget passed to it as its parent form.
        EXPECT_EQ(f.GetParentForm(), &owner);
        EXPECT_EQ(f.windowTitle(), "Taldo Verwaltung - Fehlerprotokoll anzeigen");
        ASSERT_EQ(f.IndexListBox->count(), 2);
        EXPECT_EQ(f.IndexListBox->itemText(0), "Datum absteigend");
        EXPECT_EQ(f.IndexListBox->itemText(1), "Datum aufsteigend");
        // The default is descending by date, so 10:00:05, 10:00:03 and 10:00:01 put "neu" first
        // even though "alt" and "mittel" were written after it.
        EXPECT_EQ(Processes(f), "neu mittel alt");
        EXPECT_EQ(Order(f), "0 down row=0 neu");
        // The edit shows the current row's date with dots, while the log file holds it with
        // slashes.
        EXPECT_EQ(f.DatumEdit->text(), "01.02.2024 10:00:05");

        // Each step starts from the state the previous one left. Choosing an order always moves
        // the cursor to the newest row: after the operator picks "alt" at row 2, selecting
        // ascending puts the cursor on "neu" at row 2 again. Pressing an already chosen order
        // changes nothing.
        struct Step {
            const char* what;
            std::function<void()> act;
            const char* processes;
            const char* order;
        } steps[] = {
            {"the ascending button", [&] { f.AscendingButton->click(); }, "alt mittel neu",
             "1 up row=2 neu"},
            {"the menu's descending item", [&] { f.Absteigend1->trigger(); }, "neu mittel alt",
             "0 down row=0 neu"},
            {"the operator picks a row", [&] { f.FehlerProtokollGrid->selectRow(2); },
             "neu mittel alt", "0 down row=2 alt"},
            {"the sort list", [&] { f.IndexListBox->setCurrentIndex(1); }, "alt mittel neu",
             "1 up row=2 neu"},
            {"the ascending button pressed again", [&] { f.AscendingButton->click(); },
             "alt mittel neu", "1 up row=2 neu"},
            {"the menu's ascending item", [&] { f.Aufsteigend1->trigger(); }, "alt mittel neu",
             "1 up row=2 neu"},
        };
        for (const Step& s : steps) {
            s.act();
            EXPECT_EQ(Processes(f), s.processes) << s.what;
            EXPECT_EQ(Order(f), s.order) << s.what;
            // RecNo counts from 1, so grid row 0 matches RecNo 1; this checks that the table's
            // cursor follows the grid after every step.
            EXPECT_EQ(f.Protocol.ProtocolTable.RecNo(), CurrentRow(f) + 1) << s.what;
        }
        // The wrapper finds columns by model column: the message moves to the first displayed
        // place, and the numerator is hidden.
        manager::TQtDBGrid grid(*f.FehlerProtokollGrid);
        grid.FindItemID(cMessage)->SetIndex(0);
        grid.FindItemID(cNumerator)->SetVisible(false);
        f.FehlerProtokollGrid->setColumnWidth(cProcess, 150);
        // Leaving the block destroys the form, which writes the sort item and the layout to the
        // registry under HKEY_CURRENT_USER.
        f.resize(700, 400);
    }  // stores the order and the layouts
    // The stored value is the list index of the last choice (1, ascending), not an index name.
    EXPECT_EQ(RegistryEx->Read("FehlerProtocolIndex", -1, HKEY_CURRENT_USER), 1);
    EXPECT_EQ(RegistryEx->Read("Forms\\FehlerProtocolForm\\Width", 0, HKEY_CURRENT_USER), 700);

    // A form without an owner reads back the stored order, width, column sequence, visibility and
    // column width.
    TFehlerProtocolForm again(nullptr, folder, "Svc");
    EXPECT_EQ(Order(again), "1 up row=2 neu");
    EXPECT_EQ(again.width(), 700);
    manager::TQtDBGrid grid(*again.FehlerProtokollGrid);
    // Columns(0) is the first displayed column, and its ID is the model column it shows.
    EXPECT_EQ(grid.Columns(0).ID(), cMessage);
    EXPECT_FALSE(grid.FindItemID(cNumerator)->Visible());
    EXPECT_EQ(grid.FindItemID(cProcess)->Width(), 150);
    // A form built without an owner counts among the root forms.
    const auto roots = TFormEx::RootForms();
    EXPECT_NE(std::find(roots.begin(), roots.end(), &again), roots.end());
}

// Each column is as wide as its title and the rows' texts need in the grid's fonts (the error
// flag bold); a long message stops at the longest width; a stored layout wins.
TEST_F(ViewerForm, ColumnsFitTheirTitlesAndTexts) {
    // The 200-character message is wider than the column cap, so its cell tests the limit; the
    // extra row also has the latest date.
    const std::string longMessage(200, 'W');
    WriteTextFile(LogFile(), kLog + ProtocolRow(3, "*", "12/31/2026 23:59:59", "Verbindungsaufbau",
                                                longMessage, "Status 16"));
    {
        TFehlerProtocolForm f(nullptr, folder, "Svc");
        const QTableView& grid = *f.FehlerProtokollGrid;
        const QAbstractItemModel& m = *grid.model();
        // Titles are measured in the header's font and cells in the grid's font; the flag column
        // uses bold, as error rows draw it.
        const QFontMetrics titles(grid.horizontalHeader()->font());
        QFont bold = grid.font();
        bold.setBold(true);
        for (int c = 0; c < m.columnCount(); ++c) {
            const QString title = m.headerData(c, Qt::Horizontal).toString();
            const int width = grid.columnWidth(c);
            SCOPED_TRACE(title.toStdString());
            // The comparison is strict, so a column must be wider than its widest text, not merely
            // equal to it.
            EXPECT_GT(width, titles.horizontalAdvance(title));
            for (int r = 0; r < m.rowCount(); ++r) {
                const QString text = m.index(r, c).data().toString();
                const QFontMetrics cell(c == cFlag ? bold : grid.font());
                // Only the long message is allowed to exceed its column, which must then be
                // exactly kLongestColumn wide.
                if (text.toStdString() == longMessage)
                    EXPECT_EQ(width, TFehlerProtocolForm::kLongestColumn);
                else
                    EXPECT_GT(width, cell.horizontalAdvance(text)) << text.toStdString();
            }
        }
        // 33 pixels is narrower than the date text, so the next form keeps it only if a stored
        // width takes precedence over fitting.
        f.FehlerProtokollGrid->setColumnWidth(cDatum, 33);  // the operator's choice
    }
    TFehlerProtocolForm again(nullptr, folder, "Svc");
    EXPECT_EQ(again.FehlerProtokollGrid->columnWidth(cDatum), 33);
}

// The sort list follows a switch of the language while the viewer is open.
TEST_F(ViewerForm, TheSortListFollowsTheLanguage) {
    WriteTextFile(LogFile(), kLog);
    // Copies the English language file from the source tree, which TALDO_SOURCE_DIR must name,
    // into a modules folder the pack can load.
    const std::string modules = root / "modules";
    WriteTextFile(modules + "/Taldo.EN.lng",
                  testing_support::ReadTextFile(std::string(std::getenv("TALDO_SOURCE_DIR")) +
                                                "/resources/lang/Taldo.EN.lng"));
    platform::LanguagePack().Load(modules);
    TFehlerProtocolForm f(nullptr, folder, "Svc");
    // Ascending is selected before the switch, so the test can show that the selection and the
    // table's index survive it.
    f.IndexListBox->setCurrentIndex(1);
    // After the switch both entries show the English texts, but the item and the index name the
    // table uses stay as they were.
    platform::LanguagePack().SwitchToLocale(0x0009);
    EXPECT_EQ(f.IndexListBox->itemText(0), "Date descending");
    EXPECT_EQ(f.IndexListBox->itemText(1), "Date ascending");
    EXPECT_EQ(f.IndexListBox->currentIndex(), 1);
    EXPECT_EQ(f.Protocol.ProtocolTable.IndexName(), "Datum aufsteigend");
    // Switching back to the native locale restores the German entries.
    platform::LanguagePack().SwitchToLocale(platform::kNativeLocale);
    EXPECT_EQ(f.IndexListBox->itemText(0), "Datum absteigend");
    EXPECT_EQ(f.IndexListBox->itemText(1), "Datum aufsteigend");
    // Loads from a folder the test never wrote, so the pack no longer holds the English file.
    platform::LanguagePack().Load(root / "none");
}

// Stored item 5 lies outside the two-entry list, so no item or button is selected, and the table
// stays on PrimaryIndex in file order: "neu alt mittel".
TEST_F(ViewerForm, AStoredIndexTheListLacksSelectsNothingAndKeepsTheOrder) {
    WriteTextFile(LogFile(), kLog);
    RegistryEx->Write("FehlerProtocolIndex", 5, HKEY_CURRENT_USER);
    TFehlerProtocolForm f(nullptr, folder, "Svc");
    EXPECT_EQ(f.IndexListBox->currentIndex(), -1);
    EXPECT_FALSE(f.AscendingButton->isChecked());
    EXPECT_FALSE(f.DescendingButton->isChecked());
    EXPECT_EQ(f.Protocol.ProtocolTable.IndexName(), "PrimaryIndex");
    EXPECT_EQ(Processes(f), "neu alt mittel");
}

TEST_F(ViewerForm, ErrorRowsAreRedOnPaleRedWithABoldFlagAndGreyWhileDisabled) {
    WriteTextFile(LogFile(), kLog);
    TFehlerProtocolForm f(nullptr, folder, "Svc");
    QAbstractItemModel* m = f.FehlerProtokollGrid->model();
    // An invalid role value, meaning the model leaves the colour to the view, reads as "-".
    auto colour = [&](int row, int column, int role) {
        const QVariant v = m->index(row, column).data(role);
        return v.isValid() ? v.value<QColor>().name().toStdString() : std::string("-");
    };
    auto bold = [&](int row, int column) {
        const QVariant v = m->index(row, column).data(Qt::FontRole);
        return v.isValid() && v.value<QFont>().bold();
    };
    // Row 0 is the error row "neu".
    for (int c = 0; c < m->columnCount(); ++c) {
        EXPECT_EQ(colour(0, c, Qt::ForegroundRole), "#ff0000") << c;
        EXPECT_EQ(colour(0, c, Qt::BackgroundRole), "#fce4e4") << c;
        EXPECT_EQ(bold(0, c), c == cFlag) << c;
        EXPECT_EQ(colour(1, c, Qt::ForegroundRole), "-") << c;
        EXPECT_EQ(colour(1, c, Qt::BackgroundRole), "-") << c;
        EXPECT_FALSE(bold(1, c)) << c;
    }
    EXPECT_EQ(m->index(0, cFlag).data().toString(), "*");

    // As drawn: the error row pale red, the second row striped aqua, the third white.
    f.FehlerProtokollGrid->clearSelection();
    // Without a selection or a current cell, no highlight covers the pixels sampled below.
    f.FehlerProtokollGrid->setCurrentIndex(QModelIndex());
    // The form must be shown so that the grab paints real rows.
    f.show();
    const QImage image = f.FehlerProtokollGrid->viewport()->grab().toImage();
    // Samples four pixels inside the message column's right edge, away from any text, so only the
    // row's background is read.
    const int x = f.FehlerProtokollGrid->columnViewportPosition(cMessage) +
                  f.FehlerProtokollGrid->columnWidth(cMessage) - 4;
    auto pixel = [&](int row) {
        const int y = f.FehlerProtokollGrid->rowViewportPosition(row) + 2;
        // Scales viewport coordinates to image pixels, because the grabbed image can be larger
        // than the viewport on high-density screens.
        return QColor(image.pixel(x * image.width() / f.FehlerProtokollGrid->viewport()->width(),
                                  y * image.height() / f.FehlerProtokollGrid->viewport()->height()))
            .name()
            .toStdString();
    };
    EXPECT_EQ(pixel(0), "#fce4e4");
    // The second row takes the grid's alternating row colour, and the third row, being unstriped,
    // is white.
    EXPECT_EQ(pixel(1), "#00ffff");
    EXPECT_EQ(pixel(2), "#ffffff");

    // When the grid is disabled, every row takes the palette's disabled text colour, and the error
    // row loses its background and its bold flag.
    f.FehlerProtokollGrid->setEnabled(false);
    const std::string grey = f.FehlerProtokollGrid->palette()
                                 .color(QPalette::Disabled, QPalette::Text)
                                 .name()
                                 .toStdString();
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(colour(r, cProcess, Qt::ForegroundRole), grey) << r;
        EXPECT_EQ(colour(r, cProcess, Qt::BackgroundRole), "-") << r;
        EXPECT_FALSE(bold(r, cFlag)) << r;
    }
}

// Two rows are written to the "Svc" log; clearing asks first, and only a yes empties the log.
TEST_F(ViewerForm, ClearingAsksThenShowsTheClearedLog) {
    ProtocolComment(nullptr, "Dienst", "eins", "", "Svc", folder);
    ProtocolError(nullptr, "Abruf", "zwei", "", "Svc", folder);
    TFehlerProtocolForm f(nullptr, folder, "Svc");
    EXPECT_EQ(f.FehlerProtokollGrid->model()->rowCount(), 2);

    // With no as the answer, the question appears but both rows stay.
    boxes.Answer(IDNO);
    f.AllesLschen1->trigger();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Taldo Verwaltung - Fehlerprotokoll löschen");
    EXPECT_EQ(boxes.Boxes()[0].text, LoadStr(1001));
    EXPECT_EQ(boxes.Boxes()[0].style & MB_ICONQUESTION, MB_ICONQUESTION);
    EXPECT_EQ(f.FehlerProtokollGrid->model()->rowCount(), 2);

    boxes.Answer(IDYES);
    f.AllesLschen1->trigger();
    // Each trigger asks again, so the second trigger adds exactly one box.
    EXPECT_EQ(boxes.Boxes().size(), 2u);
    // After clearing, the log holds a single row with this text as its process, and the cursor is
    // on it.
    EXPECT_EQ(Processes(f), "Fehlerprotokoll wurde gelöscht");
    EXPECT_EQ(CurrentRow(f), 0);
    EXPECT_EQ(f.ProcessEdit->text(), "Fehlerprotokoll wurde gelöscht");
}

// The form opens a log from another folder, then clears its own "Svc" log while the opened file
// stays untouched.
TEST_F(ViewerForm, AfterOpeningAnotherLogClearingEmptiesTheOwnAndShowsTheOpenedOne) {
    ProtocolComment(nullptr, "Dienst", "eigen", "", "Svc", folder);
    const std::string other = root / "anders/PROTOCOL-X.CSV";
    WriteTextFile(other, kLog);
    TFehlerProtocolForm f(nullptr, folder, "Svc");
    EXPECT_EQ(Processes(f), "Dienst");

    // No answer is queued, so the dialog is cancelled and the grid still shows the own log, though
    // the request is still recorded.
    f.ffnen1->trigger();  // cancelled
    EXPECT_EQ(Processes(f), "Dienst");
    dialogs.Answer(other);
    f.ffnen1->trigger();
    ASSERT_EQ(dialogs.Requests().size(), 2u);
    const manager::TFileDialogRequest& asked = dialogs.Requests()[1];
    // The second request carries the title, the filter for CSV files and the program folder as its
    // start.
    EXPECT_EQ(asked.Title, "Taldo Verwaltung - Protokoll öffnen");
    EXPECT_EQ(asked.Filter, "Protokoll|*.CSV");
    EXPECT_EQ(asked.InitialDir, platform::ProgramFolder());
    // The log's name is the opened file's name without folder or extension.
    EXPECT_EQ(f.Protocol.LogName(), "PROTOCOL-X");
    EXPECT_EQ(Processes(f), "neu mittel alt");
    // An opened log is sorted descending with the cursor on its newest row, as at construction.
    EXPECT_EQ(Order(f), "0 down row=0 neu");

    // Clearing empties the log named at construction, not the opened file, which stays byte for
    // byte; the grid keeps showing the opened log.
    boxes.Answer(IDYES);
    f.AllesLschen1->trigger();
    EXPECT_EQ(Processes(f), "neu mittel alt");
    EXPECT_EQ(testing_support::ReadTextFile(other), kLog);
    TFehlerProtocolForm own(nullptr, folder, "Svc");
    EXPECT_EQ(Processes(own), "Fehlerprotokoll wurde gelöscht");

    // A file that is not there: the box, an empty grid.
    dialogs.Answer(root / "anders/fehlt.CSV");
    // A path that does not exist produces the box with string 1005 and leaves the grid and the
    // process edit empty.
    f.ffnen1->trigger();
    EXPECT_EQ(boxes.Boxes().back().text, LoadStr(1005));
    EXPECT_EQ(f.FehlerProtokollGrid->model()->rowCount(), 0);
    EXPECT_EQ(f.ProcessEdit->text(), "");
}

// F5 reloads while the form runs modally, and Esc ends the modal loop.
TEST_F(ViewerForm, F5ShowsANewRowAndEscCloses) {
    ProtocolComment(nullptr, "Dienst", "eins", "", "Svc", folder);
    TFehlerProtocolForm f(nullptr, folder, "Svc");
    // The callback runs once exec has shown the form; the error row it writes exists only in the
    // file until a reload.
    OnNextModal([&](QWidget* w) {
        ASSERT_EQ(w, &f);
        ProtocolError(nullptr, "Abruf", "zwei", "", "Svc", folder);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));  // a shortcut reaches the active window
        QTest::keyClick(w, Qt::Key_F5);
        // The new error row is the newest, so descending order puts it first with the cursor on
        // it.
        EXPECT_EQ(Processes(f), "Abruf Dienst");
        EXPECT_EQ(Order(f), "0 down row=0 Abruf");
        QTest::keyClick(w, Qt::Key_Escape);
    });
    f.exec();
    // Closing the form closes the table, which empties the grid.
    EXPECT_FALSE(f.Protocol.ProtocolTable.Active());
    EXPECT_EQ(f.FehlerProtokollGrid->model()->rowCount(), 0);
}

// Inside the modal form: the export to a workbook, then the column dialog from the grid's pop-up
// menu, then the close button.
TEST_F(ViewerForm, TheCloseButtonTheExportAndTheColumnDialog) {
    WriteTextFile(LogFile(), kLog);
    // The fake desktop records the programs the export would start instead of starting them;
    // argument 1 is the workbook's path.
    FakeDesktop desktop;
    TFehlerProtocolForm f(nullptr, folder, "Svc");
    OnNextModal([&](QWidget* w) {
        // The export of the table: all seven columns checked.
        OnNextModal([&](QWidget* e) {
            auto* form = dynamic_cast<TMSExcelExportMEMForm*>(e);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->CheckListBox->count(), 7);
            form->PrintButton->click();
        });
        f.MSExcel1->trigger();
        ASSERT_EQ(desktop.started.size(), 1u);
        const auto book = testing_support::ReadXlsx(desktop.started[0].at(1));
        // Column D holds the process; rows 2 to 4 follow the header in the grid's descending
        // order, not in file order.
        EXPECT_EQ(book.cells.at("D2").value, "neu");
        EXPECT_EQ(book.cells.at("D3").value, "mittel");  // in the grid's order
        EXPECT_EQ(book.cells.at("D4").value, "alt");
        EXPECT_EQ(boxes.Boxes().back().text, LoadStr(16104) + "\nDie Arbeitsmappe liegt in '" +
                                                 desktop.started[0].at(1) + "'.");
        // The export stores its field sequence under the form's and the table's names in the
        // registry.
        EXPECT_TRUE(RegistryEx->ValueExists(
            "MSExcelTables\\FehlerProtocolForm\\ProtocolTable\\FieldSequence\\Numerator",
            HKEY_CURRENT_USER));

        // The grid's pop-up menu: the column dialog hides the flag.
        ASSERT_TRUE(f.FehlerProtokollGrid->actions().contains(f.Spalteneditor1));
        OnNextModal([](QWidget* d) {
            auto* form = dynamic_cast<TGridColumnEnableForm*>(d);
            ASSERT_NE(form, nullptr);
            // Item 0 is the flag column; unchecking it hides that section of the header.
            form->CheckListBox->item(0)->setCheckState(Qt::Unchecked);
            form->OkButton->click();
        });
        f.Spalteneditor1->trigger();
        EXPECT_TRUE(f.FehlerProtokollGrid->horizontalHeader()->isSectionHidden(cFlag));

        // The close button hides the modal form, so exec returns after this callback.
        f.SchliessenButton->click();
        EXPECT_FALSE(w->isVisible());
    });
    f.exec();
    EXPECT_FALSE(f.Protocol.ProtocolTable.Active());
}

TEST_F(ViewerForm, ConstructionFaultsAndTheDefaultLog) {
    // With no log file yet, construction raises string 1005.
    EXPECT_EQ(RaisedMessage([&] { TFehlerProtocolForm(nullptr, folder, "Svc"); }), LoadStr(1005));

    // A garbled row: the box, the rows before it.
    WriteTextFile(LogFile(),
                  kLog + "\"000003\",kaputt\r\n" + ProtocolRow(4, " ", "01/02/2024 10:00:09", "x"));
    // The row after the garbled one is never loaded. The box names the log file, and the three
    // earlier rows are still shown sorted descending.
    TFehlerProtocolForm garbled(nullptr, folder, "Svc");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, Format(LoadStr(1007), LogFile()));
    EXPECT_EQ(Processes(garbled), "neu mittel alt");

    // Without a service or folder, the writer and the parent-only constructor both use the default
    // log.
    ProtocolComment(nullptr, "Programm", "gestartet", "");
    TFehlerProtocolForm byDefault(nullptr);
    EXPECT_EQ(Processes(byDefault), "Programm");
}
