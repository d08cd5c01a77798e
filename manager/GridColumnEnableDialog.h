// The grid column dialog: the operator chooses which columns of a grid are shown and in which
// order. It works on a grid's description (TDBGrid, platform/Controls.h; TQtDBGrid for a
// QTableView) and changes its columns in place, at once, without undo.
//
// TGridColumnEnableDialog (the non-visual component): Grid is set by its user (not owned);
// Execute shows TGridColumnEnableForm modally over the owner and gives true when the form closed
// with OK (also by Esc or Enter: OK is the default and the cancel button), false when it was
// closed by the window's frame. The changes stay either way.
//
// TGridColumnEnableForm: row i of the check list stands for the column at position i of the
// grid, its text the column's title caption, its check mark the column's Visible.
// - FormShow (when the form is shown): fills the rows, selects row 0, updates the buttons; the
//   form grows until the list shows the longest title whole.
// - CheckListBoxClick (the selection changed): "auf"/"ab" by ColumnMoveButtons.
// - CheckListBoxClickCheck(row): the column of the row whose check mark changed (not
//   necessarily the selected row) is shown or hidden by it.
// - UpButtonClick/DownButtonClick: the selected row's column and the one before/after it change
//   places, and the selection follows the column.
// - RecreateButtonClick: every column returns to the position of its ID (its order of creation)
//   and is shown; the selection stays on the same column.
// A grid without columns (or none at all) gives an empty list and changes nothing.
//
// Main thread only, like the widgets.
#pragma once

#include <QDialog>

class QListWidget;
class QPushButton;
class TDBGrid;

struct ColumnMoveButtons {
    bool Up;
    bool Down;
};
// The move buttons for a list of rows with that row selected: none below 2 rows; not "auf" on
// row 0, not "ab" on the last row.
ColumnMoveButtons ColumnMoveButtonStates(int rows, int selected);

class TGridColumnEnableForm : public QDialog {
  public:
    TGridColumnEnableForm(QWidget* owner, TDBGrid* grid);

    void FormShow();
    void CheckListBoxClick();
    void CheckListBoxClickCheck(int row);
    void UpButtonClick();
    void DownButtonClick();
    void RecreateButtonClick();

    QListWidget* CheckListBox;
    QPushButton* UpButton;
    QPushButton* DownButton;
    QPushButton* RecreateButton;
    QPushButton* OkButton;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Row i from the column at position i.
    void WriteRow(int row);
    void MoveSelected(int step);

    TDBGrid* grid_;
};

class TGridColumnEnableDialog {
  public:
    explicit TGridColumnEnableDialog(QWidget* owner) : owner_(owner) {}
    bool Execute();

    TDBGrid* Grid = nullptr;

  private:
    QWidget* owner_;
};
