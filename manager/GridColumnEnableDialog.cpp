/*
 * Lists a grid's columns as check items. Checking an item sets its column's visibility, up and
 * down swap the current column with its neighbour, and "<<<" restores every column to its ID's
 * position and shows it. The list is refilled from the grid on each non-spontaneous show. Every
 * grid change is written back into its row with the list's signals blocked, so a rewrite is never
 * taken for a click. The move buttons follow the row count and the current row. Execute runs the
 * form modally and reports whether it ended with code 1.
 */
#include "manager/GridColumnEnableDialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "manager/BitButton.h"
#include "manager/ControlTools.h"
#include "manager/FormTexts.h"
#include "manager/MainThreadGlue.h"
#include "platform/Controls.h"

using manager::TBitBtn;

namespace {

// String table ids for the dialog's texts; the comments give the German texts.
enum : int {
    kCaption = 70000,       // "Spalten bearbeiten"
    kUp = 70001,            // "auf"
    kDown = 70002,          // "ab"
    kUpHint = 70003,        // "Die hervorgehobene Spalte im \r\nDatengitter nach vorne schieben."
    kDownHint = 70004,      // "Die hervorgehobene Spalte im \r\nDatengitter nach hinten schieben."
    kRecreateHint = 70005,  // "Die ursprünglichen Spalten \r\nwiederherstellen."
    kOk = 70006,            // "OK"
};

}  // namespace

// Three rows, for example: row 0 enables down only, row 2 up only, row 1 both; fewer than two rows
// enables neither.
ColumnMoveButtons ColumnMoveButtonStates(int rows, int selected) {
    if (rows < 2) return {false, false};
    if (selected == 0) return {false, true};
    if (selected == rows - 1) return {true, false};
    return {true, true};
}

TGridColumnEnableForm::TGridColumnEnableForm(QWidget* owner, TDBGrid* grid)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      grid_(grid) {
    setObjectName("GridColumnEnableForm");
    // A font set on the dialog passes down to its child widgets, so the list and buttons show bold
    // 8-point text.
    QFont bold = font();
    bold.setPointSize(8);
    bold.setBold(true);
    setFont(bold);

    CheckListBox = new QListWidget;
    CheckListBox->setObjectName("CheckListBox");
    UpButton = new TBitBtn(style()->standardIcon(QStyle::SP_ArrowUp), TBitBtn::GlyphAt::Top);
    DownButton = new TBitBtn(style()->standardIcon(QStyle::SP_ArrowDown), TBitBtn::GlyphAt::Bottom);
    RecreateButton = new QPushButton("<<<");
    OkButton =
        new TBitBtn(style()->standardIcon(QStyle::SP_DialogOkButton), TBitBtn::GlyphAt::Left);
    UpButton->setObjectName("UpButton");
    DownButton->setObjectName("DownButton");
    RecreateButton->setObjectName("RecreateButton");
    OkButton->setObjectName("OkButton");
    // Only OK is the default, so Enter presses OK even while a side button has the focus.
    for (QPushButton* b : {UpButton, DownButton, RecreateButton}) b->setAutoDefault(false);
    OkButton->setDefault(true);

    auto* side = new QVBoxLayout;
    side->addWidget(UpButton);
    side->addWidget(DownButton);
    side->addWidget(RecreateButton);
    side->addStretch();
    auto* upper = new QHBoxLayout;
    upper->addWidget(CheckListBox, 1);
    upper->addLayout(side);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(OkButton);
    bottom->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(upper, 1);
    layout->addLayout(bottom);
    resize(320, 360);
    manager::CenterOnScreen(this);

    auto* texts = new manager::TFormTexts(this);
    texts->WindowTitle(this, kCaption);
    texts->Text(UpButton, kUp);
    texts->Text(DownButton, kDown);
    texts->Text(OkButton, kOk);
    texts->ToolTip(UpButton, kUpHint);
    texts->ToolTip(DownButton, kDownHint);
    texts->ToolTip(RecreateButton, kRecreateHint);

    // A change of the current row refreshes the move buttons; a change of a check mark reaches the
    // grid through the item's row.
    connect(CheckListBox, &QListWidget::currentRowChanged, this,
            [this] { manager::Guarded([this] { CheckListBoxClick(); }); });
    connect(CheckListBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        manager::Guarded([&] { CheckListBoxClickCheck(CheckListBox->row(item)); });
    });
    connect(UpButton, &QPushButton::clicked, this,
            [this] { manager::Guarded([this] { UpButtonClick(); }); });
    connect(DownButton, &QPushButton::clicked, this,
            [this] { manager::Guarded([this] { DownButtonClick(); }); });
    connect(RecreateButton, &QPushButton::clicked, this,
            [this] { manager::Guarded([this] { RecreateButtonClick(); }); });
    // OK ends the dialog with code 1, which Execute turns into true.
    connect(OkButton, &QPushButton::clicked, this, [this] { done(1); });
}

void TGridColumnEnableForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only a show caused by the program refills the list; a spontaneous show from the window
    // system (such as restoring a minimized window) keeps the list as it is.
    if (!event->spontaneous()) manager::Guarded([this] { FormShow(); });
}

void TGridColumnEnableForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape therefore ends with code 1, not with the rejection QDialog would give.
        OkButton->click();  // OK is also the cancel button
        return;
    }
    QDialog::keyPressEvent(event);
}

void TGridColumnEnableForm::WriteRow(int row) {
    const TColumn& column = grid_->Columns(row);
    QListWidgetItem* item = CheckListBox->item(row);
    QSignalBlocker quiet(CheckListBox);  // a row written is no click on its check mark
    item->setText(manager::ToQString(column.TitleCaption()));
    item->setCheckState(column.Visible() ? Qt::Checked : Qt::Unchecked);
}

void TGridColumnEnableForm::FormShow() {
    // Without a grid the list stays empty and both move buttons end disabled.
    const int count = grid_ ? grid_->ColumnCount() : 0;
    {
        // Items are created with signals blocked, so adding them raises no itemChanged; their
        // texts and checks come from WriteRow.
        QSignalBlocker quiet(CheckListBox);
        CheckListBox->clear();
        for (int i = 0; i < count; ++i) {
            auto* item = new QListWidgetItem(CheckListBox);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        }
    }
    for (int i = 0; i < count; ++i) WriteRow(i);
    if (count > 0) CheckListBox->setCurrentRow(0);
    // Called directly as well, so an empty list (count 0) also gets both buttons disabled.
    CheckListBoxClick();
    // The list shows the longest title whole: the form grows for it.
    const int needed = CheckListBox->sizeHintForColumn(0) + 2 * CheckListBox->frameWidth() +
                       CheckListBox->verticalScrollBar()->sizeHint().width();
    const int before = width();
    CheckListBox->setMinimumWidth(std::max(needed, 0));
    // Activating the layout applies the new minimum at once, so width() can be compared; the form
    // is re-centred only when it grew.
    layout()->activate();
    if (width() != before) manager::CenterOnScreen(this);
}

void TGridColumnEnableForm::CheckListBoxClick() {
    const ColumnMoveButtons buttons =
        ColumnMoveButtonStates(CheckListBox->count(), CheckListBox->currentRow());
    UpButton->setEnabled(buttons.Up);
    DownButton->setEnabled(buttons.Down);
}

void TGridColumnEnableForm::CheckListBoxClickCheck(int row) {
    // QListWidget::row gives -1 for an item not in the list; such a row and one past the end are
    // ignored.
    if (!grid_ || row < 0 || row >= CheckListBox->count()) return;
    grid_->Columns(row).SetVisible(CheckListBox->item(row)->checkState() == Qt::Checked);
}

void TGridColumnEnableForm::MoveSelected(int step) {
    const int row = CheckListBox->currentRow();
    // A step of -1 moves up and +1 down; a move past either end does nothing.
    const int other = row + step;
    if (!grid_ || row < 0 || other < 0 || other >= CheckListBox->count()) return;
    // For example, current row 2 with step +1: the column at 3 takes index 2, so the column that
    // was at 2 ends at 3.
    grid_->Columns(other).SetIndex(row);  // the two columns change places
    // Both rows are rewritten from the grid, since each now holds the other column's title and
    // check.
    WriteRow(row);
    WriteRow(other);
    CheckListBox->setCurrentRow(other);
    CheckListBoxClick();
}

void TGridColumnEnableForm::UpButtonClick() {
    MoveSelected(-1);
}

void TGridColumnEnableForm::DownButtonClick() {
    MoveSelected(+1);
}

void TGridColumnEnableForm::RecreateButtonClick() {
    if (!grid_) return;
    const int row = CheckListBox->currentRow();
    // The current column's ID is kept so the selection can follow that column after reordering.
    const int selectedId = row >= 0 && row < grid_->ColumnCount() ? grid_->Columns(row).ID() : -1;
    const int count = grid_->ColumnCount();
    // Giving IDs 0 to count-1 their own index, in ascending order, puts the column with ID n at
    // position n; an ID with no column is skipped, and every found column is shown.
    for (int id = 0; id < count; ++id) {
        if (TColumn* column = grid_->FindItemID(id)) {
            column->SetIndex(id);
            column->SetVisible(true);
        }
    }
    for (int i = 0; i < count; ++i) WriteRow(i);
    // Falls back to row 0 when the kept ID is not found, and to -1 when the list is empty.
    int select = count > 0 ? 0 : -1;
    for (int i = 0; i < count; ++i)
        if (grid_->Columns(i).ID() == selectedId) select = i;
    CheckListBox->setCurrentRow(select);
    CheckListBoxClick();
}

bool TGridColumnEnableDialog::Execute() {
    TGridColumnEnableForm form(owner_, Grid);
    // The form lives only for this run; closing it with the window's close button rejects with 0
    // and gives false.
    return form.exec() == 1;
}
