/*
 * Builds the error-log dialog in code and keeps four things in step: the table that
 * TFehlerProtocol loads and sorts, a TDataSetModel over it shown in a plain QTableView, the sort
 * list with its two checkable buttons, and five read-only edits showing the cursor's record.
 * Construction runs Build, which needs Protocol already constructed, and then LoadProtocol. Each
 * action that reloads or reorders the table calls ShowSelection and then ShowCursor, which push
 * the table's state out to the widgets. In the other direction, the grid's current-row signal
 * pushes the operator's row into the table's cursor. Closing closes the table, and destruction
 * stores the sort item and the layouts before the grid lets go of the model.
 */
#include "manager/FehlerProtocolForm.h"

#include <QAction>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/MessageBoxes.h"
#include "foundation/TRegistryEx.h"
#include "manager/ControlTools.h"
#include "manager/DataSetGrid.h"
#include "manager/FieldTexts.h"
#include "manager/FileDialogs.h"
#include "manager/FormTexts.h"
#include "manager/GridColumnEnableDialog.h"
#include "manager/MSExcelExportDialog.h"
#include "manager/MainThreadGlue.h"
#include "manager/QtControls.h"
#include "platform/Application.h"
#include "platform/Locations.h"
#include "platform/StringTable.h"

using manager::Guarded;

namespace {

enum : int {
    kCaption = 73500,          // "Fehlerprotokoll anzeigen"
    kAscendingButton = 73501,  // "  A&ufsteigend  "
    kDescending = 73502,       // "A&bsteigend"
    kClose = 73503,            // "Schliessen"
    kFileMenu = 73504,         // "&Datei"
    kOpen = 73505,             // "Öffnen ..."
    kExportMenu = 73506,       // "&Exportieren"
    kMSExcel = 73507,          // "MS-Excel ..."
    kCloseItem = 73508,        // "&Schliessen   ALT+F4"
    kEditMenu = 73509,         // "&Bearbeiten"
    kRefresh = 73510,          // "Aktualisieren"
    kSortMenu = 73511,         // "&Sortieren"
    kAscending = 73512,        // "A&ufsteigend"
    kClear = 73513,            // "&Protokoll löschen"
    kColumnEditor = 73514,     // "Spalteneditor ..."
    kOpenTitle = 73515,        // "Protokoll öffnen"
    kOpenFilter = 73516,       // "Protokoll"
};

// The table's fields in the grid's order of columns.
enum Field { kNumerator, kErrorFlag, kDatum, kProcess, kMessage, kExtendedMsg, kException };
// Column c of the model shows field kGridFields[c], so column 0 is ErrorFlag (field 1) and column
// 1 is Numerator (field 0). The Field values must match the order in which DefineProtocolTable
// adds the fields, because CellStyle and ShowRecord pass them as field indexes.
const std::vector<int> kGridFields = {kErrorFlag, kNumerator,   kDatum,    kProcess,
                                      kMessage,   kExtendedMsg, kException};

// CellStyle paints error rows on kErrorBackground through BackgroundRole, which covers the aqua
// kStripe that Build sets as the alternate base of every other row.
const QColor kErrorBackground(0xFC, 0xE4, 0xE4);
const QColor kStripe(0x00, 0xFF, 0xFF);  // aqua

// The title for message boxes and the open dialog: the application title, a dash, then the string
// with this ID.
AnsiString Caption(int id) {
    return platform::ApplicationTitle() + " - " + LoadStr(id);
}

}  // namespace

// dynamic_cast gives a null owner when the widget owner is no TFormEx, and the form is then a root
// form. Build must come before LoadProtocol, which fills the widgets and reads through model_. If
// LoadProtocol fails, the failure leaves the constructor and no form exists.
TFehlerProtocolForm::TFehlerProtocolForm(QWidget* owner, const AnsiString& folder,
                                         const AnsiString& name)
    : QDialog(owner), TFormEx(dynamic_cast<TFormEx*>(owner)), Protocol(folder, name) {
    Build();
    LoadProtocol();
}

// The same order as above, with the default log and no TFormEx owner.
TFehlerProtocolForm::TFehlerProtocolForm(QWidget* owner) : QDialog(owner), TFormEx(), Protocol() {
    Build();
    LoadProtocol();
}

TFehlerProtocolForm::~TFehlerProtocolForm() {
    // FormDestroy runs under Guarded, so a failure to store the index or the layouts is reported
    // instead of leaving the destructor.
    Guarded([this] { FormDestroy(); });
    // The grid outlives the table: it lets go of both before they go.
    disconnect(FehlerProtokollGrid->selectionModel(), nullptr, this, nullptr);
    FehlerProtokollGrid->setModel(nullptr);
}

void TFehlerProtocolForm::Build() {
    setObjectName("FehlerProtocolForm");
    // A dialog frame with a title, a system menu, and maximize and close buttons, and no other
    // frame buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The whole form uses a bold 8-point font; the grid below turns bold off again for its own
    // cells.
    QFont bold = font();
    bold.setPointSize(8);
    bold.setBold(true);
    setFont(bold);

    // Menus.
    MainMenu = new QMenuBar(this);
    // Menus and actions start without text; TFormTexts assigns their texts from their IDs further
    // down.
    QMenu* file = MainMenu->addMenu(QString());
    ffnen1 = file->addAction(QString());
    QMenu* exportMenu = file->addMenu(QString());
    MSExcel1 = exportMenu->addAction(QString());
    file->addSeparator();
    Schliessen1 = file->addAction(QString());
    QMenu* editMenu = MainMenu->addMenu(QString());
    Aktualisieren1 = editMenu->addAction(QString());
    Aktualisieren1->setShortcut(Qt::Key_F5);
    QMenu* sort = editMenu->addMenu(QString());
    Absteigend1 = sort->addAction(QString());
    Aufsteigend1 = sort->addAction(QString());
    editMenu->addSeparator();
    AllesLschen1 = editMenu->addAction(QString());

    // The tool panel.
    IndexListBox = new QComboBox;
    IndexListBox->setObjectName("IndexListBox");
    IndexListBox->setMinimumWidth(160);
    auto* tools = new QToolBar;
    // Each tool button goes into the toolbar in call order, so the order of the calls below is the
    // order on screen.
    auto toolButton = [tools](const char* name, bool checkable) {
        auto* b = new QToolButton;
        b->setObjectName(name);
        b->setCheckable(checkable);
        b->setAutoRaise(true);
        tools->addWidget(b);
        return b;
    };
    // Both sort buttons are checkable, but ShowSelection sets their checked state after every
    // selection, so a click on the button already chosen leaves it checked.
    AscendingButton = toolButton("AscendingButton", true);
    DescendingButton = toolButton("DescendingButton", true);
    tools->addSeparator();
    SchliessenButton = toolButton("SchliessenButton", false);
    auto* toolPanel = new QHBoxLayout;
    toolPanel->addWidget(IndexListBox);
    toolPanel->addWidget(tools);
    toolPanel->addStretch();

    // The detail panel: the current record.
    auto edit = [](const char* name) {
        auto* e = new QLineEdit;
        e->setObjectName(name);
        e->setReadOnly(true);
        return e;
    };
    DatumEdit = edit("DatumEdit");
    ProcessEdit = edit("ProcessEdit");
    ExceptionEdit = edit("ExceptionEdit");
    MessageEdit = edit("MessageEdit");
    ExtendedMsgEdit = edit("ExtendedMsgEdit");
    // Date, process and exception share the first row in widths 2:4:2; message and extended
    // message each span all three columns below.
    auto* details = new QGridLayout;
    details->addWidget(DatumEdit, 0, 0);
    details->addWidget(ProcessEdit, 0, 1);
    details->addWidget(ExceptionEdit, 0, 2);
    details->addWidget(MessageEdit, 1, 0, 1, 3);
    details->addWidget(ExtendedMsgEdit, 2, 0, 1, 3);
    details->setColumnStretch(0, 2);
    details->setColumnStretch(1, 4);
    details->setColumnStretch(2, 2);

    // The grid: its own normal font, so that the flag of an error row stands out in bold.
    FehlerProtokollGrid = new QTableView;
    FehlerProtokollGrid->setObjectName("FehlerProtokollGrid");
    QFont normal = FehlerProtokollGrid->font();
    normal.setBold(false);
    FehlerProtokollGrid->setFont(normal);
    // The model is built only now, after Protocol and its table exist; it reads the table by
    // position.
    model_ = std::make_unique<manager::TDataSetModel>(Protocol.ProtocolTable, kGridFields);
    // Style is asked for every cell and role while painting, so CellStyle sees the grid's state at
    // that moment.
    model_->Style = [this](int row, int column, int role) { return CellStyle(row, column, role); };
    FehlerProtokollGrid->setModel(model_.get());
    FehlerProtokollGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    FehlerProtokollGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    FehlerProtokollGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FehlerProtokollGrid->setAlternatingRowColors(true);
    QPalette stripes = FehlerProtokollGrid->palette();
    stripes.setColor(QPalette::AlternateBase, kStripe);
    FehlerProtokollGrid->setPalette(stripes);
    FehlerProtokollGrid->verticalHeader()->hide();
    // The row height is the grid font's line height plus 4 pixels.
    FehlerProtokollGrid->verticalHeader()->setDefaultSectionSize(
        FehlerProtokollGrid->fontMetrics().height() + 4);
    FehlerProtokollGrid->setWordWrap(false);
    // With ActionsContextMenu, the grid's right-click menu lists the grid's actions, here only the
    // column editor.
    Spalteneditor1 = new QAction(FehlerProtokollGrid);
    FehlerProtokollGrid->addAction(Spalteneditor1);
    FehlerProtokollGrid->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(MainMenu);
    layout->addLayout(toolPanel);
    layout->addLayout(details);
    layout->addWidget(FehlerProtokollGrid, 1);
    // The start size is set before centring so that the centring uses it; LoadProtocol later
    // restores any stored form layout over it.
    resize(764, 444);
    manager::CenterOnScreen(this);

    auto* texts = new manager::TFormTexts(this);
    texts->TitledWindowTitle(this, kCaption);
    texts->Title(file, kFileMenu);
    texts->Text(ffnen1, kOpen);
    texts->Title(exportMenu, kExportMenu);
    texts->Text(MSExcel1, kMSExcel);
    texts->Text(Schliessen1, kCloseItem);
    texts->Title(editMenu, kEditMenu);
    texts->Text(Aktualisieren1, kRefresh);
    texts->Title(sort, kSortMenu);
    texts->Text(Absteigend1, kDescending);
    texts->Text(Aufsteigend1, kAscending);
    texts->Text(AllesLschen1, kClear);
    texts->Text(AscendingButton, kAscendingButton);
    texts->Text(DescendingButton, kDescending);
    texts->Text(SchliessenButton, kClose);
    texts->Text(Spalteneditor1, kColumnEditor);

    using manager::ConnectGuarded;
    // The sort menu items have no sort code of their own; they click these buttons
    // (Absteigend1Click, Aufsteigend1Click).
    ConnectGuarded(AscendingButton, &QToolButton::clicked, this,
                   [this] { AscendingButtonClick(); });
    ConnectGuarded(DescendingButton, &QToolButton::clicked, this,
                   [this] { DescendingButtonClick(); });
    ConnectGuarded(SchliessenButton, &QToolButton::clicked, this,
                   [this] { SchliessenButtonClick(); });
    ConnectGuarded(IndexListBox, &QComboBox::currentIndexChanged, this,
                   [this] { IndexListBoxChange(); });
    ConnectGuarded(ffnen1, &QAction::triggered, this, [this] { ffnen1Click(); });
    ConnectGuarded(MSExcel1, &QAction::triggered, this, [this] { MSExcel1Click(); });
    ConnectGuarded(Schliessen1, &QAction::triggered, this, [this] { Schliessen1Click(); });
    ConnectGuarded(Aktualisieren1, &QAction::triggered, this, [this] { Aktualisieren1Click(); });
    ConnectGuarded(Absteigend1, &QAction::triggered, this, [this] { Absteigend1Click(); });
    ConnectGuarded(Aufsteigend1, &QAction::triggered, this, [this] { Aufsteigend1Click(); });
    ConnectGuarded(AllesLschen1, &QAction::triggered, this, [this] { AllesLschen1Click(); });
    ConnectGuarded(Spalteneditor1, &QAction::triggered, this, [this] { Spalteneditor1Click(); });
    // The operator moves the cursor.
    connect(FehlerProtokollGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // Model row r is table record r + 1 because RecNo counts from 1: row 0 sets RecNo
                // 1. The comparison skips the move when ShowCursor made the row current from the
                // cursor. An invalid index (no current row after a reset) leaves the cursor alone,
                // but the edits are refreshed in every case.
                Guarded([&] {
                    platform::MemTable& t = Protocol.ProtocolTable;
                    if (current.isValid() && t.Active() && current.row() + 1 != t.RecNo())
                        t.SetRecNo(current.row() + 1);
                    ShowRecord();
                });
            });
}

void TFehlerProtocolForm::LoadProtocol() {
    // Loads the file and selects the stored sort item; its failures leave the constructor.
    Protocol.LoadProtocol(this);
    manager::TQtForm form(*this);
    manager::TQtDBGrid grid(*FehlerProtokollGrid);
    // Columns are fitted before the stored grid layout is read, so stored widths win over fitted
    // ones.
    FitColumns();
    RegistryEx->Read(&form, HKEY_CURRENT_USER);
    RegistryEx->Read(&grid, nullptr, HKEY_CURRENT_USER);
    {
        // Adding the first item to an empty combo box makes it current and would call
        // IndexListBoxChange, so the blocker keeps that quiet. Item i of the box stands for
        // Protocol.SortItems()[i]; the items start empty and ShowSortTexts gives them their texts.
        QSignalBlocker quiet(IndexListBox);
        for (size_t i = 0; i < Protocol.SortItems().size(); ++i) IndexListBox->addItem(QString());
    }
    ShowSortTexts();
    // The sort texts are loaded again whenever the language changes.
    manager::OnLanguageChanged(this, [this] { ShowSortTexts(); });
    ShowSelection();
    ShowCursor();
}

void TFehlerProtocolForm::FitColumns() {
    QHeaderView* header = FehlerProtokollGrid->horizontalHeader();
    // A column wider than kLongestColumn after fitting is cut back, so a 600-pixel message column
    // ends at 380.
    for (int c = 0; c < model_->columnCount(); ++c) {
        FehlerProtokollGrid->resizeColumnToContents(c);
        if (header->sectionSize(c) > kLongestColumn) header->resizeSection(c, kLongestColumn);
    }
}

void TFehlerProtocolForm::ShowSortTexts() {
    const std::vector<TFehlerProtocol::SortItem>& items = Protocol.SortItems();
    // The loop stops at the shorter of the box and the item list, so a mismatch never indexes past
    // either.
    for (int i = 0; i < IndexListBox->count() && i < static_cast<int>(items.size()); ++i)
        IndexListBox->setItemText(
            i, manager::ToQString(LoadStr(items[static_cast<size_t>(i)].TextId)));
}

void TFehlerProtocolForm::ShowSelection() {
    // ItemIndex is -1 when no sort item was selected: the box then shows no entry and neither
    // button is checked. The box is set quietly so that this does not call IndexListBoxChange
    // again.
    const int item = Protocol.ItemIndex();
    {
        QSignalBlocker quiet(IndexListBox);
        IndexListBox->setCurrentIndex(item);
    }
    // Item 0 is taken as the descending order and item 1 as the ascending one, the same as
    // DescendingButtonClick and AscendingButtonClick.
    DescendingButton->setChecked(item == 0);
    AscendingButton->setChecked(item == 1);
}

void TFehlerProtocolForm::ShowCursor() {
    platform::MemTable& t = Protocol.ProtocolTable;
    // RecNo counts from 1, so record 5 is grid row 4. A RecNo of 0, a closed table or a record
    // beyond the model's rows selects nothing. Making the row current runs the row handler, which
    // finds the cursor already there and only refreshes the edits.
    if (t.Active() && t.RecNo() > 0 && t.RecNo() <= model_->rowCount()) {
        const QModelIndex current = model_->index(t.RecNo() - 1, 0);
        FehlerProtokollGrid->selectionModel()->setCurrentIndex(
            current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        FehlerProtokollGrid->scrollTo(current);
    }
    // Called again so that the edits are right also when no row was made current, such as for an
    // emptied or closed table.
    ShowRecord();
}

void TFehlerProtocolForm::ShowRecord() {
    platform::MemTable& t = Protocol.ProtocolTable;
    // There is no record when the table is closed or the cursor stands on none (RecNo 0); all
    // edits are then empty.
    const bool record = t.Active() && t.RecNo() > 0;
    const std::pair<QLineEdit*, int> edits[] = {{DatumEdit, kDatum},
                                                {ProcessEdit, kProcess},
                                                {ExceptionEdit, kException},
                                                {MessageEdit, kMessage},
                                                {ExtendedMsgEdit, kExtendedMsg}};
    for (const auto& [e, field] : edits) {
        e->setText(record ? manager::ToQString(manager::ShownText(t.Fields(field), true))
                          : QString());
        // Puts the start of a long text into view.
        e->setCursorPosition(0);
    }
}

QVariant TFehlerProtocolForm::CellStyle(int row, int column, int role) const {
    // In a disabled grid every cell gets the disabled text colour and no error colours. This
    // includes a disabled form, because isEnabled follows the parents.
    if (!FehlerProtokollGrid->isEnabled())
        return role == Qt::ForegroundRole ? QVariant(FehlerProtokollGrid->palette().color(
                                                QPalette::Disabled, QPalette::Text))
                                          : QVariant();
    if (role != Qt::ForegroundRole && role != Qt::BackgroundRole && role != Qt::FontRole)
        return QVariant();
    // The model row is the table row read by position, so this never moves the cursor; non-error
    // rows keep the grid's defaults.
    if (!IsProtocolErrorRow(model_->DataSet(), row)) return QVariant();
    switch (role) {
        case Qt::ForegroundRole:
            return QColor(Qt::red);
        case Qt::BackgroundRole:
            return kErrorBackground;
        default:
            // Only the ErrorFlag column gets the bold font, built from the grid's own non-bold
            // font.
            if (model_->FieldIndex(column) != kErrorFlag) return QVariant();
            QFont font = FehlerProtokollGrid->font();
            font.setBold(true);
            return font;
    }
}

void TFehlerProtocolForm::SetEnabled(bool enabled) {
    // Disabling the Qt dialog disables its children, which is what CellStyle checks to grey the
    // grid.
    TFormEx::SetEnabled(enabled);
    setEnabled(enabled);
}

// ---- sorting ----

void TFehlerProtocolForm::IndexListBoxChange() {
    // SelectIndex ignores an index outside the sort items, such as -1 from an empty box. The
    // buttons and the grid are then refreshed from whatever item the protocol holds.
    Protocol.SelectIndex(IndexListBox->currentIndex());
    ShowSelection();
    ShowCursor();
}

void TFehlerProtocolForm::SelectItem(int item) {
    {
        // The box is set quietly and the handler is called directly, so the sort is applied
        // exactly once even when the item was already current.
        QSignalBlocker quiet(IndexListBox);
        IndexListBox->setCurrentIndex(item);
    }
    IndexListBoxChange();
}

void TFehlerProtocolForm::DescendingButtonClick() {
    SelectItem(0);
}

void TFehlerProtocolForm::AscendingButtonClick() {
    SelectItem(1);
}

void TFehlerProtocolForm::Absteigend1Click() {
    // The menu item clicks the button, so both take the same path, including the button's clicked
    // signal.
    DescendingButton->click();
}

void TFehlerProtocolForm::Aufsteigend1Click() {
    AscendingButton->click();
}

// ---- the log ----

void TFehlerProtocolForm::ffnen1Click() {
    // The first open starts in the program folder.
    if (openDialogInitialDir_.empty()) openDialogInitialDir_ = platform::ProgramFolder();
    const AnsiString file = manager::OpenFileDialog(
        this, Caption(kOpenTitle), LoadStr(kOpenFilter) + "|*.CSV", openDialogInitialDir_);
    // An empty name means the dialog was cancelled; the current log stays.
    if (file.empty()) return;
    // OpenFile reports its own failures and then leaves the table closed, so the grid and the
    // edits show nothing.
    Protocol.OpenFile(this, file);
    ShowSelection();
    ShowCursor();
}

void TFehlerProtocolForm::Aktualisieren1Click() {
    Protocol.Reload();
    ShowSelection();
    ShowCursor();
}

void TFehlerProtocolForm::AllesLschen1Click() {
    // A declined question leaves the log unchanged.
    if (!QueryMessageBox(this, Caption(1000), LoadStr(1001))) return;
    // Clears the log named at construction, then reads the current file again.
    Protocol.Clear(this);
    ShowSelection();
    ShowCursor();
}

void TFehlerProtocolForm::MSExcel1Click() {
    TMSExcelExportDialogMEM dialog(this, &Protocol.ProtocolTable, true);
    dialog.Execute();
}

void TFehlerProtocolForm::Spalteneditor1Click() {
    // The grid wrapper lives only for the dialog's run.
    manager::TQtDBGrid grid(*FehlerProtokollGrid);
    TGridColumnEnableDialog dialog(this);
    dialog.Grid = &grid;
    dialog.Execute();
}

// ---- closing ----

void TFehlerProtocolForm::Schliessen1Click() {
    close();
}

void TFehlerProtocolForm::SchliessenButtonClick() {
    close();
}

void TFehlerProtocolForm::done(int result) {
    // Every close path comes through here, so the table is closed before the dialog finishes.
    FormClose();
    QDialog::done(result);
}

void TFehlerProtocolForm::FormClose() {
    // A failure to close the table is shown in a box and does not stop the close.
    try {
        Protocol.Close();
    } catch (const Exception& e) {
        ExceptionMessageBox(this, LoadStr(1003), e);
    }
}

void TFehlerProtocolForm::FormDestroy() {
    // The sort item is stored first. If that raises, Guarded in the destructor reports it and the
    // layouts are not written.
    Protocol.StoreIndex();
    manager::TQtDBGrid grid(*FehlerProtokollGrid);
    manager::TQtForm form(*this);
    RegistryEx->Write(&grid, nullptr, HKEY_CURRENT_USER);
    RegistryEx->Write(&form, HKEY_CURRENT_USER);
}
