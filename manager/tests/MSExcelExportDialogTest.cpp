/*
 * Tests drive the modal MSExcel export form through OnNextModal. Run registers a callback that
 * gets the shown form, casts it to TMSExcelExportMEMForm and lets the test work its controls, then
 * builds a TMSExcelExportDialogMEM over a MemTable and returns Execute's result. Because each Run
 * builds a new dialog, a second Run sees only what the first one stored in RegistryEx. The fixture
 * sets the application title and a new global RegistryEx for each test and clears both afterwards.
 * Tests check the FakeDesktop's started commands, the scripted boxes and the registry once Execute
 * has returned.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/TRegistryEx.h"
#include "manager/MSExcelExportDialog.h"
#include "manager/testing/WidgetTests.h"
#include "manager/tests/ExportTables.h"
#include "manager/tests/XlsxReadBack.h"
#include "platform/Application.h"
#include "platform/HelpRouter.h"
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
using testing_support::TestRoot;
using widget_testing::OnNextModal;

namespace {

// The list as the form shows it: field names, a minus before an unchecked one.
std::string Items(const TMSExcelExportMEMForm& f) {
    std::string out;
    // Reads the form's Choices(), not the widget, so the string shows the order and check state
    // that an export would use.
    for (const TExportItem& i : f.Choices().Items)
        out += (out.empty() ? "" : " ") + std::string(i.Checked ? "" : "-") + i.FieldName;
    return out;
}

class ExportDialog : public ::testing::Test {
  protected:
    // The form title and each box caption are expected to start with this title followed by " - ".
    void SetUp() override {
        platform::SetApplicationTitle("Taldo Verwaltung");
        RegistryEx = new TRegistryEx;
        // The stored field choices are keyed under this name, as the check for
        // "MSExcelTables\\OwnerForm\\..." shows.
        owner.setObjectName("OwnerForm");
    }
    void TearDown() override {
        delete RegistryEx;
        // One test deletes and nulls RegistryEx itself; the delete above is then a no-op on
        // nullptr.
        RegistryEx = nullptr;
        platform::SetApplicationTitle("");
    }
    // Runs the dialog with the form given to form().
    bool Run(MemTable& t, std::function<void(TMSExcelExportMEMForm&)> form) {
        // The form runs modally, so the callback must be in place before Execute; it is the only
        // point where the test can act on the open form. A failed ASSERT_NE leaves only the
        // lambda, not the test.
        OnNextModal([form](QWidget* w) {
            auto* f = dynamic_cast<TMSExcelExportMEMForm*>(w);
            ASSERT_NE(f, nullptr);
            form(*f);
        });
        TMSExcelExportDialogMEM dialog(&owner, &t, true);
        return dialog.Execute();
    }
    // After a cancelled export the temporary folder must hold nothing.
    std::vector<std::string> TempEntries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(platform::TempFolder()))
            names.push_back(e.path().filename().string());
        return names;
    }

    TestRoot root;
    // Records every command started for the desktop; entry [0].at(1) is the workbook path.
    FakeDesktop desktop;
    // Keeps caption, text and style of every box shown, across all Runs of one test.
    platform::ScriptedMessageBoxes boxes;
    QWidget owner;
};

}  // namespace

TEST_F(ExportDialog, TheChoicesAreStoredByTheExportAndShownByTheNextForm) {
    MemTable t;
    // As the expectations below show, the field given 2 is not offered and the one given 1 starts
    // unchecked.
    DefineExportTable(t, {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 0}, {"E", 0}});
    THelpRouter router{"Taldo.hlp"};
    // The router is a global; during the form it points at the export's help file, and afterwards
    // the previous file is back in place.
    HelpRouter = &router;
    std::string during;
    // Execute returns false here, even though the form ran an export with PrintButton.
    EXPECT_FALSE(Run(t, [&](TMSExcelExportMEMForm& f) {
        during = router.HelpFile;
        EXPECT_EQ(f.windowTitle(), "Taldo Verwaltung - MSExcel-Exportdaten öffnen");
        EXPECT_EQ(Items(f), "A -B D E");  // C is not offered
        EXPECT_EQ(f.CheckListBox->item(1)->text(), "Label B");
        EXPECT_FALSE(f.TimeCheckBox->isChecked());
        EXPECT_TRUE(f.ColumnHeaderCheckBox->isChecked());
        EXPECT_EQ(f.CheckListBox->currentRow(), 0);
        // Row 0 is the top, so "up" has nowhere to go.
        EXPECT_FALSE(f.UpButton->isEnabled());

        // The pop-up menu, "<<<", a double click, "auf" and "ab".
        f.KeineSpalten1->trigger();
        // KeineSpalten1 unchecks every entry, AlleSpalten1 checks them all, and RecreateButton
        // brings back the initial "A -B D E".
        EXPECT_EQ(Items(f), "-A -B -D -E");
        f.AlleSpalten1->trigger();
        EXPECT_EQ(Items(f), "A B D E");
        f.RecreateButton->click();
        EXPECT_EQ(Items(f), "A -B D E");
        f.CheckListBox->setCurrentRow(3);
        // Row 3 (E) is the last one, so "down" is disabled.
        EXPECT_FALSE(f.DownButton->isEnabled());
        f.UpButton->click();
        f.UpButton->click();
        // E moves up twice from row 3 to row 1, and the current row follows it.
        EXPECT_EQ(Items(f), "A E -B D");
        EXPECT_EQ(f.CheckListBox->currentRow(), 1);
        f.CheckListBox->setCurrentRow(2);
        // Row 2 is now B, and the double click checks it.
        f.CheckListBoxDblClick();  // B checked
        f.CheckListBox->setCurrentRow(0);
        // A moves down past E, giving "E A B D" with row 1 current.
        f.DownButton->click();
        f.CheckListBox->item(0)->setCheckState(Qt::Unchecked);  // E
        EXPECT_EQ(Items(f), "-E A B D");
        f.TimeCheckBox->setChecked(true);
        f.ColumnHeaderCheckBox->setChecked(false);
        // The width set here is stored on close and read back at the second Run.
        f.resize(333, 444);
        // Starts the export; the form closes and Run returns once the export is done.
        f.PrintButton->click();
    }));
    EXPECT_EQ(during, "MSExcelExport.hlp");
    EXPECT_EQ(router.HelpFile, "Taldo.hlp");
    HelpRouter = nullptr;
    ASSERT_EQ(desktop.started.size(), 1u);
    const auto book = testing_support::ReadXlsx(desktop.started[0].at(1));
    EXPECT_EQ(book.cells.at("A1").value, "A");  // no header: the record in row 1
    // E is unchecked and so skipped, so A, B and D fill columns A, B and C.
    EXPECT_EQ(book.cells.at("C1").value, "D");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Taldo Verwaltung - " + LoadStr(16101));
    EXPECT_EQ(boxes.Boxes()[0].text,
              LoadStr(16104) + "\nDie Arbeitsmappe liegt in '" + desktop.started[0].at(1) + "'.");
    EXPECT_EQ(RegistryEx->Read("Forms\\MSExcelExportMEMForm\\Width", 0, HKEY_CURRENT_USER), 333);
    // The field order is stored under the owner's object name, one value for each field.
    EXPECT_TRUE(RegistryEx->ValueExists("MSExcelTables\\OwnerForm\\Daten\\FieldSequence\\B",
                                        HKEY_CURRENT_USER));

    // The new dialog restores order, check boxes and width from the registry; Cancel exports
    // nothing, so the desktop count stays at one.
    Run(t, [](TMSExcelExportMEMForm& f) {
        EXPECT_EQ(Items(f), "-E A B D");
        EXPECT_TRUE(f.TimeCheckBox->isChecked());
        EXPECT_FALSE(f.ColumnHeaderCheckBox->isChecked());
        EXPECT_EQ(f.width(), 333);
        f.CancelButton->click();
    });
    EXPECT_EQ(desktop.started.size(), 1u);
}

TEST_F(ExportDialog, NothingCheckedShowsTheBoxAndTheFormStays) {
    MemTable t;
    DefineExportTable(t, {{"A", 0}, {"B", 0}});
    Run(t, [&](TMSExcelExportMEMForm& f) {
        f.KeineSpalten1->trigger();
        f.PrintButton->click();
        // The error box comes while the form is still open; the form stays visible with Print
        // enabled so the choice can be changed.
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, LoadStr(16102));
        EXPECT_EQ(boxes.Boxes()[0].style & MB_ICONERROR, MB_ICONERROR);
        EXPECT_TRUE(f.isVisible());
        EXPECT_TRUE(f.PrintButton->isEnabled());
        // Esc closes the form without exporting.
        QTest::keyClick(&f, Qt::Key_Escape);
    });
    EXPECT_TRUE(desktop.started.empty());
    // With nothing exported, the field choices were not written.
    EXPECT_FALSE(RegistryEx->ValueExists("MSExcelTables\\OwnerForm\\Daten\\FieldExported\\A",
                                         HKEY_CURRENT_USER));
}

TEST_F(ExportDialog, ACancelEscOrCloseDuringTheExportStopsItAndLeavesNoFile) {
    struct Case {
        const char* what;
        std::function<void(TMSExcelExportMEMForm&)> interrupt;  // posted: runs in the export
    } cases[] = {
        {"the cancel button",
         [](TMSExcelExportMEMForm& f) {
             // Each interrupt is queued, so it runs from the event loop that the export must be
             // serving while it writes records.
             QMetaObject::invokeMethod(f.CancelButton, "click", Qt::QueuedConnection);
         }},
        {"Esc",
         [](TMSExcelExportMEMForm& f) {
             QCoreApplication::postEvent(
                 &f, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
         }},
        {"the window's frame",
         [](TMSExcelExportMEMForm& f) {
             QMetaObject::invokeMethod(&f, "close", Qt::QueuedConnection);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemTable t;
        DefineExportTable(t, {{"A", 0}, {"B", 0}}, 40);
        // Boxes pile up over the loop's cases, so each case counts from where it started.
        const size_t before = boxes.Boxes().size();
        int last = 0;
        bool closedAtTheEnd = false;
        Run(t, [&](TMSExcelExportMEMForm& f) {
            QObject::connect(f.ProgressBar, &QProgressBar::valueChanged, &f, [&](int value) {
                last = value;
                // Interrupts when the progress bar first reaches 3; last staying 3 shows no record
                // was reported after that.
                if (value == 3) c.interrupt(f);
            });
            f.PrintButton->click();
            // Read after click returns: the form is hidden, the cancel is recorded and the export
            // has ended.
            closedAtTheEnd = !f.isVisible() && f.CancelRequested() && !f.Exporting();
        });
        EXPECT_EQ(last, 3);
        EXPECT_TRUE(closedAtTheEnd);
        EXPECT_TRUE(desktop.started.empty());
        // The partial workbook and its folder were removed, and nothing was opened.
        EXPECT_TRUE(TempEntries().empty());
        ASSERT_EQ(boxes.Boxes().size(), before + 1);
        EXPECT_EQ(boxes.Boxes().back().text, LoadStr(16113));
        EXPECT_EQ(boxes.Boxes().back().style & MB_ICONERROR, MB_ICONERROR);
    }
}

TEST_F(ExportDialog, WithoutRegistryOrTableTheFormIsNotMade) {
    MemTable t;
    DefineExportTable(t, {{"A", 0}});
    THelpRouter router{"Taldo.hlp"};
    HelpRouter = &router;
    // Built with no table; its Execute raises string 73537 instead of showing a form.
    TMSExcelExportDialogMEM noTable(&owner);
    EXPECT_EQ(RaisedMessage([&] { noTable.Execute(); }), LoadStr(73537));
    delete RegistryEx;
    RegistryEx = nullptr;
    TMSExcelExportDialogMEM dialog(&owner, &t, true);
    // With no RegistryEx the dialog raises string 16100, and the help router was never switched.
    EXPECT_EQ(RaisedMessage([&] { dialog.Execute(); }), LoadStr(16100));
    EXPECT_EQ(router.HelpFile, "Taldo.hlp");
    HelpRouter = nullptr;
}

TEST_F(ExportDialog, AnInactiveTableIsClosedAgainAfterTheExport) {
    MemTable t;
    DefineExportTable(t, {{"A", 0}});
    // The table is inactive before the export; the expectations below show the dialog closes it
    // again after writing the workbook.
    t.Close();
    Run(t, [](TMSExcelExportMEMForm& f) { f.PrintButton->click(); });
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(desktop.started.size(), 1u);
}
