/*
 * Shows the export form for one table: a check list of fields that can be reordered, the time and
 * header boxes and a progress bar, filled at construction from the remembered choices and the
 * form's stored placement. The Open button hands Choices() to StartExport, and the export runs on
 * the main thread inside that click. The progress handler pumps events, so Cancel or any close
 * request only sets cancel_, which the next progress call turns into stopIt. exporting_ blocks a
 * second start and keeps done() from closing the form until AfterExport has shown the end message
 * and rejected the dialog. The destructor gives the table back its active state and the help
 * router its help file.
 */
#include "manager/MSExcelExportDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>

#include "foundation/TRegistryEx.h"
#include "manager/BitButton.h"
#include "manager/ControlTools.h"
#include "manager/FormTexts.h"
#include "manager/GridColumnEnableDialog.h"
#include "manager/MainThreadGlue.h"
#include "manager/QtControls.h"
#include "platform/HelpRouter.h"
#include "platform/StringTable.h"

using manager::TBitBtn;

namespace {

enum : int {
    kUp = 70001,            // "auf" (as in the column dialog)
    kDown = 70002,          // "ab"
    kCaption = 73530,       // "MSExcel-Exportdaten öffnen"
    kTime = 73531,          // "zus. Zeit (hh:mm:ss)"
    kColumnHeader = 73532,  // "Spaltenüberschift"
    kPrint = 73533,         // "Öffnen"
    kCancel = 73534,        // "Abbrechen"
    kAllColumns = 73535,    // "Alle Spalten"
    kNoColumns = 73536,     // "Keine Spalten"
    kNoTable = 73537,       // "Keine Tabelle für den Export angegeben"
};

// Raises string 73537 when the form gets no table.
platform::MemTable& RequireTable(platform::MemTable* table) {
    if (!table) throw Exception(LoadStr(kNoTable));
    return *table;
}

}  // namespace

TMSExcelExportMEMForm::TMSExcelExportMEMForm(QWidget* owner, bool tagRecognition,
                                             platform::MemTable* table)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      table_(RequireTable(table)),
      tagRecognition_(tagRecognition),
      tableWasActive_(table->Active()) {
    // RestoreExportChoices would raise string 16100 as well, but only after the help file had
    // already been replaced.
    if (!RegistryEx) throw Exception(LoadStr(16100));
    setObjectName("MSExcelExportMEMForm");

    CheckListBox = new QListWidget;
    CheckListBox->setObjectName("CheckListBox");
    CheckListBox->setContextMenuPolicy(Qt::ActionsContextMenu);
    AlleSpalten1 = new QAction(CheckListBox);
    KeineSpalten1 = new QAction(CheckListBox);
    CheckListBox->addAction(AlleSpalten1);
    CheckListBox->addAction(KeineSpalten1);
    UpButton = new TBitBtn(style()->standardIcon(QStyle::SP_ArrowUp), TBitBtn::GlyphAt::Top);
    DownButton = new TBitBtn(style()->standardIcon(QStyle::SP_ArrowDown), TBitBtn::GlyphAt::Bottom);
    RecreateButton = new QPushButton("<<<");
    TimeCheckBox = new QCheckBox;
    ColumnHeaderCheckBox = new QCheckBox;
    PrintButton =
        new TBitBtn(style()->standardIcon(QStyle::SP_DialogOpenButton), TBitBtn::GlyphAt::Left);
    CancelButton =
        new TBitBtn(style()->standardIcon(QStyle::SP_DialogCancelButton), TBitBtn::GlyphAt::Left);
    ProgressBar = new QProgressBar;
    ProgressBar->setTextVisible(false);
    // Range 0..1 until an export sets it from the record count.
    ProgressBar->setRange(0, 1);
    ProgressBar->setValue(0);
    UpButton->setObjectName("UpButton");
    DownButton->setObjectName("DownButton");
    RecreateButton->setObjectName("RecreateButton");
    TimeCheckBox->setObjectName("TimeCheckBox");
    ColumnHeaderCheckBox->setObjectName("ColumnHeaderCheckBox");
    PrintButton->setObjectName("PrintButton");
    CancelButton->setObjectName("CancelButton");
    ProgressBar->setObjectName("ProgressBar");
    // Only PrintButton stays a default button, so Enter in the form starts the export.
    for (QPushButton* b : {UpButton, DownButton, RecreateButton, CancelButton})
        b->setAutoDefault(false);
    PrintButton->setDefault(true);

    auto* side = new QVBoxLayout;
    side->addWidget(UpButton);
    side->addWidget(DownButton);
    side->addWidget(RecreateButton);
    side->addStretch();
    auto* upper = new QHBoxLayout;
    upper->addWidget(CheckListBox, 1);
    upper->addLayout(side);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(PrintButton);
    buttons->addWidget(CancelButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(upper, 1);
    layout->addWidget(TimeCheckBox);
    layout->addWidget(ColumnHeaderCheckBox);
    layout->addLayout(buttons);
    layout->addWidget(ProgressBar);
    resize(300, 380);
    manager::CenterOnScreen(this);

    auto* texts = new manager::TFormTexts(this);
    texts->TitledWindowTitle(this, kCaption);
    texts->Text(UpButton, kUp);
    texts->Text(DownButton, kDown);
    texts->Text(TimeCheckBox, kTime);
    texts->Text(ColumnHeaderCheckBox, kColumnHeader);
    texts->Text(PrintButton, kPrint);
    texts->Text(CancelButton, kCancel);
    texts->Text(AlleSpalten1, kAllColumns);
    texts->Text(KeineSpalten1, kNoColumns);

    // The help file: checked for the registry first, so a failed construction leaves it alone.
    if (HelpRouter) {
        savedHelpFile_ = HelpRouter->HelpFile;
        helpFileSaved_ = true;
        // The form's help file is string 16112 for as long as the form exists.
        HelpRouter->HelpFile = LoadStr(16112);
    }
    try {
        manager::TQtForm form(*this);
        RegistryEx->Read(&form, HKEY_CURRENT_USER);
        const TExportChoices choices = RestoreExportChoices(OwnerName(), table_, tagRecognition_);
        TimeCheckBox->setChecked(choices.TimeState);
        ColumnHeaderCheckBox->setChecked(choices.ColumnHeader);
        Fill(choices.Items);
    } catch (...) {
        if (helpFileSaved_ && HelpRouter) HelpRouter->HelpFile = savedHelpFile_;
        throw;
    }
    export_ = std::make_unique<TMSExcelExport>();

    using manager::ConnectGuarded;
    ConnectGuarded(CheckListBox, &QListWidget::currentRowChanged, this,
                   [this] { CheckListBoxClick(); });
    ConnectGuarded(CheckListBox, &QListWidget::itemDoubleClicked, this,
                   [this] { CheckListBoxDblClick(); });
    ConnectGuarded(UpButton, &QPushButton::clicked, this, [this] { UpButtonClick(); });
    ConnectGuarded(DownButton, &QPushButton::clicked, this, [this] { DownButtonClick(); });
    ConnectGuarded(RecreateButton, &QPushButton::clicked, this, [this] { RecreateButtonClick(); });
    ConnectGuarded(PrintButton, &QPushButton::clicked, this, [this] { PrintButtonClick(); });
    ConnectGuarded(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    ConnectGuarded(AlleSpalten1, &QAction::triggered, this, [this] { AlleSpalten1Click(); });
    ConnectGuarded(KeineSpalten1, &QAction::triggered, this, [this] { KeineSpalten1Click(); });
}

TMSExcelExportMEMForm::~TMSExcelExportMEMForm() {
    // FormDestroy
    try {
        // StartExport opens an inactive table; this puts it back into the state it had when the
        // form was made. A failure is shown, not raised, because it happens in a destructor.
        if (table_.Active() != tableWasActive_) table_.SetActive(tableWasActive_);
    } catch (const std::exception& e) {
        manager::ShowException(e);
    }
    if (helpFileSaved_ && HelpRouter) HelpRouter->HelpFile = savedHelpFile_;
}

AnsiString TMSExcelExportMEMForm::OwnerName() const {
    // The owner's object name is the form-name part of the registry key; a form without a parent
    // stores under an empty name.
    return parentWidget() ? manager::FromQString(parentWidget()->objectName()) : AnsiString();
}

void TMSExcelExportMEMForm::Fill(const std::vector<TExportItem>& items) {
    CheckListBox->clear();
    for (const TExportItem& i : items) {
        auto* item = new QListWidgetItem(manager::ToQString(i.DisplayLabel), CheckListBox);
        // The field name is kept in Qt::UserRole so that Choices() can read it back after rows
        // were moved or relabelled.
        item->setData(Qt::UserRole, manager::ToQString(i.FieldName));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(i.Checked ? Qt::Checked : Qt::Unchecked);
    }
    // On an empty list no current row is set and no signal fires, so the handler is called
    // directly to update the move buttons.
    if (CheckListBox->count() > 0) CheckListBox->setCurrentRow(0);
    CheckListBoxClick();
}

TExportChoices TMSExcelExportMEMForm::Choices() const {
    TExportChoices choices;
    choices.TimeState = TimeCheckBox->isChecked();
    choices.ColumnHeader = ColumnHeaderCheckBox->isChecked();
    for (int i = 0; i < CheckListBox->count(); ++i) {
        const QListWidgetItem* item = CheckListBox->item(i);
        choices.Items.push_back({manager::FromQString(item->data(Qt::UserRole).toString()),
                                 manager::FromQString(item->text()),
                                 item->checkState() == Qt::Checked});
    }
    return choices;
}

void TMSExcelExportMEMForm::CheckListBoxClick() {
    // A list with items always gets a current row here, so the move buttons are judged on a real
    // row.
    if (CheckListBox->count() > 0 && CheckListBox->currentRow() < 0)
        CheckListBox->setCurrentRow(0);  // runs this handler again
    const ColumnMoveButtons buttons =
        ColumnMoveButtonStates(CheckListBox->count(), CheckListBox->currentRow());
    UpButton->setEnabled(buttons.Up);
    DownButton->setEnabled(buttons.Down);
}

void TMSExcelExportMEMForm::CheckListBoxDblClick() {
    if (QListWidgetItem* item = CheckListBox->currentItem())
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void TMSExcelExportMEMForm::MoveSelected(int step) {
    const int row = CheckListBox->currentRow();
    const int other = row + step;
    // Example: row 0 with step -1 gives other -1 and nothing moves; row 2 of 5 with +1 moves to
    // row 3.
    if (row < 0 || other < 0 || other >= CheckListBox->count()) return;
    // The taken item keeps its check state and field name; the current row then follows it to its
    // new place.
    QListWidgetItem* item = CheckListBox->takeItem(row);
    CheckListBox->insertItem(other, item);
    CheckListBox->setCurrentRow(other);
    CheckListBoxClick();
}

void TMSExcelExportMEMForm::UpButtonClick() {
    MoveSelected(-1);
}

void TMSExcelExportMEMForm::DownButtonClick() {
    MoveSelected(+1);
}

void TMSExcelExportMEMForm::RecreateButtonClick() {
    // Drops the order and checks shown in the list for the defaults; the registry keeps the old
    // choices until the next export stores these.
    Fill(OfferedFields(table_, tagRecognition_));
}

void TMSExcelExportMEMForm::CheckAll(bool checked) {
    for (int i = 0; i < CheckListBox->count(); ++i)
        CheckListBox->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TMSExcelExportMEMForm::AlleSpalten1Click() {
    CheckAll(true);
}

void TMSExcelExportMEMForm::KeineSpalten1Click() {
    CheckAll(false);
}

void TMSExcelExportMEMForm::PrintButtonClick() {
    // processEvents in the progress handler can deliver a second click while an export runs; this
    // keeps it out.
    if (exporting_) return;
    export_->ProgressEvent = [this](TMSExcelExport& sender, unsigned long progress, bool& stopIt) {
        PrintCSVExportProgress(sender, progress, stopIt);
    };
    export_->AfterExport = [this](TMSExcelExport& sender) { PrintCSVAfterImport(sender); };
    // Clears exporting_ on every way out of this handler, also when StartExport raises or returns
    // false.
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } running{exporting_};
    StartExport(this, *export_, table_, Choices(), OwnerName(), [this] {
        // Runs only after StartExport found a checked item, so an empty choice neither disables
        // the button nor marks an export as running.
        PrintButton->setEnabled(false);
        exporting_ = true;
        // An inactive table is opened only after this runs, so it gives range 0..1; std::max keeps
        // the maximum at least 1, e.g. an active table with 0 records also gives 0..1.
        ProgressBar->setRange(0, std::max(1, table_.Active() ? table_.RecordCount() : 0));
        ProgressBar->setValue(0);
    });
}

void TMSExcelExportMEMForm::PrintCSVExportProgress(TMSExcelExport&, unsigned long progress,
                                                   bool& stopIt) {
    // QProgressBar takes an int, so counts beyond INT32_MAX show as INT32_MAX.
    ProgressBar->setValue(static_cast<int>(std::min<unsigned long>(progress, INT32_MAX)));
    // The operator's cancel arrives here.
    QCoreApplication::processEvents();
    // cancel_ is set by CancelButtonClick or by done() during an export; the export then ends
    // after the current record.
    stopIt = cancel_ != 0;
}

void TMSExcelExportMEMForm::PrintCSVAfterImport(TMSExcelExport& sender) {
    ExportEndMessage(this, sender);
    // Cleared before reject(), otherwise done() would take the close as a cancel request and keep
    // the form open.
    exporting_ = false;
    reject();
}

void TMSExcelExportMEMForm::CancelButtonClick() {
    // When no export runs, reject() closes the form at once; during an export done() keeps it open
    // and the next progress call stops the export.
    cancel_ = 1;
    reject();  // the cancel kind of button
}

void TMSExcelExportMEMForm::FormCloseQuery() {
    manager::TQtForm form(*this);
    // Stores the form's placement through TQtForm; the constructor reads it back.
    RegistryEx->Write(&form, HKEY_CURRENT_USER);
}

void TMSExcelExportMEMForm::done(int result) {
    // Every close request that reaches done(), such as Cancel, Escape or the title bar's close,
    // only asks a running export to stop.
    if (exporting_) {
        cancel_ = 1;  // the form goes when the export has ended
        return;
    }
    manager::Guarded([this] {
        // Without RegistryEx the placement is not stored, but the form still closes.
        if (RegistryEx) FormCloseQuery();
    });
    QDialog::done(result);
}

bool TMSExcelExportDialogMEM::Execute() {
    // The form lives only for this call; its destructor restores the table's state and the help
    // file before Execute returns.
    TMSExcelExportMEMForm form(owner_, TagRecognition, Table);
    return form.exec() == QDialog::Accepted;
}
