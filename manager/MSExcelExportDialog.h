// The export of a table into a workbook as the operator runs it: the dialog component
// TMSExcelExportDialogMEM and its form TMSExcelExportMEMForm, over manager/MSExcelExport.h and
// manager/MSExcelExportChoices.h.
//
// TMSExcelExportDialogMEM: Table (not owned) and TagRecognition are set by its user; Execute
// shows the form modally over the owner and gives true when it closed with Accepted, which its
// own buttons never do (the viewer ignores the result). What the form's construction raises
// passes on: no Table, no RegistryEx (16100), a registry failure.
//
// TMSExcelExportMEMForm (object name "MSExcelExportMEMForm"): the check list offers the fields
// of OfferedFields (an item's text is the display label, its UserRole data the field name), in
// the order and with the checks remembered under the owner's object name and the table's Name
// (RestoreExportChoices), as are the time and header boxes. While the form lives the help
// router's file is 16112; the old one comes back when it goes, as do the table's Active state
// and the form's position and size (stored when it closes, read when it is made).
// - CheckListBoxClick: selects the first item when none is; "auf"/"ab" by
//   ColumnMoveButtonStates. UpButtonClick/DownButtonClick move the selected item; a double click
//   toggles an item's check; the pop-up menu checks all or none; "<<<" gives the offered fields
//   with their default checks again.
// - PrintButtonClick ("Öffnen"): StartExport with the choices the form shows (nothing checked:
//   the 16102 box, nothing else happens); the export runs inside the handler and lets the
//   events through after every record, with the progress bar showing the records written.
//   At its end the 16104 box with where the workbook lies (ExportEndMessage) or the 16113 box,
//   then the form closes; the choices are stored.
// - Cancel, Esc or closing the window: while the export runs, they set the cancel flag and the
//   form stays until the export has ended (the file is then deleted); otherwise they close it.
// - A failure of the export reaches the application's exception box; the form stays open with
//   "Öffnen" disabled.
//
// Main thread only, like the widgets.
#pragma once

#include <QDialog>
#include <memory>

#include "manager/MSExcelExportChoices.h"
#include "platform/MemTable.h"
#include "platform/Text.h"

class QAction;
class QCheckBox;
class QListWidget;
class QProgressBar;
class QPushButton;

class TMSExcelExportMEMForm : public QDialog {
  public:
    // Raises Exception for a null table and with string 16100 without RegistryEx.
    TMSExcelExportMEMForm(QWidget* owner, bool tagRecognition, platform::MemTable* table);
    ~TMSExcelExportMEMForm() override;

    void CheckListBoxClick();
    void CheckListBoxDblClick();
    void UpButtonClick();
    void DownButtonClick();
    void RecreateButtonClick();
    void PrintButtonClick();
    void CancelButtonClick();
    void AlleSpalten1Click();
    void KeineSpalten1Click();
    void FormCloseQuery();
    void PrintCSVExportProgress(TMSExcelExport& sender, unsigned long progress, bool& stopIt);
    void PrintCSVAfterImport(TMSExcelExport& sender);

    // The boxes and the list as the form shows them.
    TExportChoices Choices() const;
    bool Exporting() const { return exporting_; }
    bool CancelRequested() const { return cancel_ != 0; }

    QListWidget* CheckListBox;
    QPushButton* UpButton;
    QPushButton* DownButton;
    QPushButton* RecreateButton;
    QCheckBox* TimeCheckBox;
    QCheckBox* ColumnHeaderCheckBox;
    QPushButton* PrintButton;
    QPushButton* CancelButton;
    QProgressBar* ProgressBar;
    QAction* AlleSpalten1;
    QAction* KeineSpalten1;

  protected:
    // Every close (Cancel, Esc, the window's frame, the end of the export) comes here.
    void done(int result) override;

  private:
    void Fill(const std::vector<TExportItem>& items);
    void MoveSelected(int step);
    void CheckAll(bool checked);
    AnsiString OwnerName() const;

    platform::MemTable& table_;
    bool tagRecognition_;
    int cancel_ = 0;
    bool exporting_ = false;
    bool tableWasActive_;
    bool helpFileSaved_ = false;
    AnsiString savedHelpFile_;
    std::unique_ptr<TMSExcelExport> export_;
};

class TMSExcelExportDialogMEM {
  public:
    explicit TMSExcelExportDialogMEM(QWidget* owner) : owner_(owner) {}
    TMSExcelExportDialogMEM(QWidget* owner, platform::MemTable* table, bool tagRecognition)
        : Table(table), TagRecognition(tagRecognition), owner_(owner) {}

    platform::MemTable* Table = nullptr;
    bool TagRecognition = true;

    bool Execute();

  private:
    QWidget* owner_;
};
