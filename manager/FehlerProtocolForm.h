// The error-log viewer: TFehlerProtocolForm shows one ring log (foundation/Tprotocol.h) as a
// read-only grid that sorts by date either way, over TFehlerProtocol
// (manager/FehlerProtocolTable.h), which reads the file.
//
// The main window opens it modally and deletes it after it closed:
//     TFehlerProtocolForm form(this, folder, name);   // raises: the form is not there
//     form.exec();
// Construction loads the log (TFehlerProtocol::LoadProtocol: 1004, 1005, the two
// "nicht initialisiert" texts and a Win32 error while reading raise; a log that does not parse
// shows the 1007 box and the rows before the fault), restores the form's and the grid's layout
// and selects the sort order stored under "FehlerProtocolIndex", the cursor on the newest row.
//
// - The grid "FehlerProtokollGrid" (columns ErrorFlag, Numerator, Datum, Process, Message,
//   ExtendedMsg, Exception; IDs in this order) reads the table by position; the grid's current
//   row is the table's cursor, and the five edits above it show that record. Rows are striped
//   aqua; an error row (ErrorFlag "*") is red on pale red (0xFCE4E4) with a bold flag; a
//   disabled grid shows every text grey. Its pop-up menu opens the column dialog.
// - The columns are as wide as their titles and the loaded rows need in the grid's fonts (a
//   long text at most kLongestColumn pixels), unless the stored layout says otherwise.
// - The sort list (IndexListBox, its texts in the current language) and the buttons
//   "Aufsteigend"/"Absteigend" with their menu items select an order; the cursor goes to the
//   newest row in both.
// - "Öffnen ..." asks the file dialogs (manager/FileDialogs.h) for another log; clearing asks
//   first (1000/1001) and empties the construction's log, then shows the file shown before
//   again; "Aktualisieren" (F5) reads the file again; "MS-Excel ..." exports the table
//   (manager/MSExcelExportDialog.h, owner: this form).
// - Esc, "Schliessen" and the menu item close the form; closing closes the table (a failure:
//   box 1003). Destruction stores "FehlerProtocolIndex", the grid's and the form's layout;
//   their failures reach the application's exception box.
// Failures of the handlers reach the application's exception box (manager::Guarded).
//
// A TFormEx without threads: a child form of an owner that is a TFormEx, else a root form.
// Main thread only, like the widgets.
#pragma once

#include <QDialog>
#include <memory>

#include "foundation/TThreadEx.h"
#include "manager/FehlerProtocolTable.h"
#include "platform/Text.h"

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QTableView;
class QToolButton;

namespace manager {
class TDataSetModel;
}

class TFehlerProtocolForm : public QDialog, public TFormEx {
  public:
    // The widest a column of the grid grows for its texts, in pixels.
    static constexpr int kLongestColumn = 380;

    // The log folder + "/PROTOCOL-" + name + ".CSV" (name empty: folder + "/PROTOCOL.CSV").
    TFehlerProtocolForm(QWidget* owner, const AnsiString& folder, const AnsiString& name);
    // The default log of TFehlerProtocol(); a root form.
    explicit TFehlerProtocolForm(QWidget* owner);
    ~TFehlerProtocolForm() override;

    TFehlerProtocol Protocol;

    void AscendingButtonClick();
    void DescendingButtonClick();
    void Aufsteigend1Click();
    void Absteigend1Click();
    void IndexListBoxChange();
    void ffnen1Click();
    void Aktualisieren1Click();
    void AllesLschen1Click();
    void MSExcel1Click();
    void Spalteneditor1Click();
    void Schliessen1Click();
    void SchliessenButtonClick();
    void FormClose();
    void FormDestroy();

    // The colours and font of a grid cell (row and model column) by role; an invalid value
    // leaves the grid's own.
    QVariant CellStyle(int row, int column, int role) const;

    // TFormEx
    void* Handle() override { return this; }
    void SetEnabled(bool enabled) override;
    bool Visible() const override { return isVisible(); }
    void SetFocus() override { setFocus(); }

    QComboBox* IndexListBox;
    QToolButton* AscendingButton;
    QToolButton* DescendingButton;
    QToolButton* SchliessenButton;
    QLineEdit* DatumEdit;
    QLineEdit* ProcessEdit;
    QLineEdit* ExceptionEdit;
    QLineEdit* MessageEdit;
    QLineEdit* ExtendedMsgEdit;
    QTableView* FehlerProtokollGrid;
    QMenuBar* MainMenu;
    QAction* ffnen1;
    QAction* MSExcel1;
    QAction* Schliessen1;
    QAction* Aktualisieren1;
    QAction* Absteigend1;
    QAction* Aufsteigend1;
    QAction* AllesLschen1;
    QAction* Spalteneditor1;

  protected:
    // Every close (Esc, the buttons, the window's frame) comes here.
    void done(int result) override;

  private:
    void Build();
    void LoadProtocol();
    // Every column as wide as its title and the texts of the loaded rows need in the grid's
    // fonts (an error row's flag is bold), a long text at most kLongestColumn pixels.
    void FitColumns();
    // The sort list's texts in the current language.
    void ShowSortTexts();
    // Selects an item of the sort list as the operator does.
    void SelectItem(int item);
    // The grid's current row and the edits from the table's cursor.
    void ShowCursor();
    void ShowRecord();
    void ShowSelection();

    // Made after the table and gone before it.
    std::unique_ptr<manager::TDataSetModel> model_;
    AnsiString openDialogInitialDir_;
};
