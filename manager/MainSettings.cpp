// The main window's part for the global settings page and the service login.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <initializer_list>
#include <variant>

#include "foundation/Accounts.h"
#include "foundation/DataFolders.h"
#include "foundation/Files.h"
#include "foundation/MessageBoxes.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tprotocol.h"
#include "loader/ScLoaderThreadUnit.h"
#include "manager/ControlTools.h"
#include "manager/DataSetGrid.h"
#include "manager/FileDialogs.h"
#include "manager/FormTexts.h"
#include "manager/KeyFilters.h"
#include "manager/LoginUnit.h"
#include "manager/MainThreadGlue.h"
#include "manager/MainUnit.h"
#include "manager/ServiceClientThreadUnit.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/LanguagePack.h"
#include "platform/StringTable.h"
#include "platform/WindowsVersion.h"
#include "tables/TaldoLoaderTabellenUnit.h"

namespace {

constexpr const char* kServiceName = "TaldoDownloadService";
constexpr const char* kPresetIdent = "++PRESET++";
// The identifier length is enforced by the edit's maximum length, by the cut on loading, by the
// check in SettingsSave and by the generator.
constexpr int kIdentLength = 10;
// Used only for the size estimate. For example, 1000 rows give 1000 × 250 × 0.001 = 250.0 kB.
constexpr int kBytesPerLogRow = 250;
// The log sizes offered; a stored size outside this list selects no item and is kept in
// StoredRowMax.
const char* const kRowMaxItems[] = {"500", "1000", "2000", "5000", "10000", "20000", "50000"};

enum : int {
    kPollingCycle = 72000,
    kPollingUnit = 72001,  // "[Min.]": the loader reads the value as minutes
    kWarnLimit = 72002,
    kWarnUnit = 72003,
    kTransferFolder = 72004,
    kUpdateFolder = 72005,
    kRowMax = 72006,
    kFileSize = 72007,
    kGprsGroup = 72008,
    kGprsActive = 72009,
    kGprsPort = 72010,
    kIdent = 72011,
    kIdentActive = 72012,
    kAutoStart = 72013,
    kIdentButton = 72014,
    kIdentButtonHint = 72015,
    kChooseFolder = 72016,
    kSignalCaption = 72200,  // "Dienst benachrichtigen"
    kSignalFailed = 72201,   // "... 'Service\NewParameter' ...\n%s"
};

AnsiString Caption(int id) {
    return platform::ApplicationTitle() + " - " + LoadStr(id);
}

// The log's size as the list shows it: its selected item, else the stored value.
int SelectedRowMax(const QComboBox* list, int stored) {
    // With no item selected (index −1) the stored size is used. For example, a stored 3000 shows
    // as 750.0 kB.
    return list->currentIndex() >= 0 ? list->currentText().toInt() : stored;
}

// "#####,##0.0 kB" in the German number format.
QString LogFileSize(int rowMax) {
    // For example, 2000 rows give 2000 × 250 × 0.001 = 500.0 kB.
    return manager::ToQString(Format("%.1n kB", rowMax * kBytesPerLogRow * 0.001));
}

// A number edit: the number edits' key filter, and a number it must stay (what is pasted too);
// right-aligned. Its value is the integer it shows (empty: 0).
QLineEdit* NumberEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setAlignment(Qt::AlignRight);
    manager::InstallKeyFilter(edit, manager::NumberKeyPress);
    // At most nine digits keeps toInt inside int range, because 999,999,999 is below 2³¹.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), edit));
    edit->setFixedWidth(80);
    return edit;
}
int NumberOf(const QLineEdit* edit) {
    // Empty text yields 0, since toInt returns 0 when it cannot convert.
    return edit->text().toInt();
}
void SetNumber(QLineEdit* edit, int value) {
    edit->setText(QString::number(value));
}
// A folder edit shows the start of its folder.
void SetFolder(QLineEdit* edit, const AnsiString& folder) {
    edit->setText(manager::ToQString(folder));
    // Puts the cursor at the start, so a long path shows its beginning rather than its end.
    edit->setCursorPosition(0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The page

void TMainForm::InitSettingsPage() {
    // Creates every widget that LoadSettings, SaveSettings and the handlers dereference, so it
    // must run before any of them.
    QWidget* page = GlobalSettingsSheet;
    auto named = [](auto* widget, const char* name) {
        widget->setObjectName(name);
        return widget;
    };
    // Assigns the member through the reference and returns the widget, so a member is set while
    // the layout is still being built.
    auto label = [&](QLabel*& l, const char* name, int text, QWidget* parent) {
        l = named(new QLabel(parent), name);
        Texts->Text(l, text);
        return l;
    };
    auto checkBox = [&](QCheckBox*& box, const char* name, int text, QWidget* parent) {
        box = named(new QCheckBox(parent), name);
        Texts->Text(box, text);
        return box;
    };
    // Read-only, so the folder changes only through the trailing action's folder dialog. Guarded
    // wraps the handler so its exceptions do not escape the slot.
    auto folderEdit = [&](QLineEdit*& edit, const char* name) {
        edit = named(new QLineEdit(page), name);
        edit->setReadOnly(true);
        edit->setMinimumWidth(420);
        QAction* choose = edit->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon),
                                          QLineEdit::TrailingPosition);
        Texts->ToolTip(choose, kChooseFolder);
        connect(choose, &QAction::triggered, this,
                [this, edit] { manager::Guarded([this, edit] { FolderEditButtonClick(edit); }); });
        return edit;
    };
    // Widgets side by side, a little apart (an int: a wider gap), left-aligned.
    auto side = [](std::initializer_list<std::variant<QWidget*, int>> items, QWidget* parent) {
        auto* row = parent ? new QHBoxLayout(parent) : new QHBoxLayout;
        row->setSpacing(6);
        for (const auto& item : items) {
            if (const auto* gap = std::get_if<int>(&item))
                row->addSpacing(*gap);
            else
                row->addWidget(std::get<QWidget*>(item));
        }
        row->addStretch(1);
        return row;
    };

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    int row = 0;
    // Puts the caption in column 0 and the fields in column 1, then moves to the next grid row.
    auto line = [&](QLabel* caption, QLayout* fields) {
        grid->addWidget(caption, row, 0);
        grid->addLayout(fields, row++, 1);
    };

    PollingZyklusEdit = NumberEdit(page, "PollingZyklusEdit");
    line(label(PollingZyklusLabel, "PollingZyklusLabel", kPollingCycle, page),
         side({PollingZyklusEdit,
               label(PollingZyklusUnitLabel, "PollingZyklusUnitLabel", kPollingUnit, page)},
              nullptr));
    WarngrenzeEdit = NumberEdit(page, "WarngrenzeEdit");
    line(label(WarngrenzeLabel, "WarngrenzeLabel", kWarnLimit, page),
         side({WarngrenzeEdit, label(WarngrenzeUnitLabel, "WarngrenzeUnitLabel", kWarnUnit, page)},
              nullptr));
    // Never shown.
    for (QWidget* w :
         std::initializer_list<QWidget*>{WarngrenzeEdit, WarngrenzeLabel, WarngrenzeUnitLabel})
        w->setVisible(false);

    grid->addWidget(label(TransferFolderLabel, "TransferFolderLabel", kTransferFolder, page), row,
                    0);
    grid->addWidget(folderEdit(TransferFolderEdit, "TransferFolderEdit"), row++, 1);
    grid->addWidget(label(UpdateFolderLabel, "UpdateFolderLabel", kUpdateFolder, page), row, 0);
    grid->addWidget(folderEdit(UpdateFolderEdit, "UpdateFolderEdit"), row++, 1);

    ProtocolMaxRowBox = named(new QComboBox(page), "ProtocolMaxRowBox");
    for (const char* item : kRowMaxItems) ProtocolMaxRowBox->addItem(item);
    // Starts with no item selected; LoadSettings selects the stored size.
    ProtocolMaxRowBox->setCurrentIndex(-1);
    ProtocolMaxRowBox->setFixedWidth(100);
    ProtocolFileSizeEdit = named(new QLineEdit(page), "ProtocolFileSizeEdit");
    ProtocolFileSizeEdit->setReadOnly(true);
    ProtocolFileSizeEdit->setAlignment(Qt::AlignRight);
    ProtocolFileSizeEdit->setFixedWidth(110);
    line(label(ProtocolMaxRowLabel, "ProtocolMaxRowLabel", kRowMax, page),
         side({ProtocolMaxRowBox, 16,
               label(ProtocolFileSizeLabel, "ProtocolFileSizeLabel", kFileSize, page),
               ProtocolFileSizeEdit},
              nullptr));
    // Also fires when LoadSettings changes the index, which keeps the size edit in step with the
    // list.
    connect(ProtocolMaxRowBox, &QComboBox::currentIndexChanged, this,
            [this] { manager::Guarded([this] { ProtocolMaxRowBoxChange(); }); });

    GprsServerGroupBox = named(new QGroupBox(page), "GprsServerGroupBox");
    Texts->Title(GprsServerGroupBox, kGprsGroup);
    GprsServerPortEdit = NumberEdit(GprsServerGroupBox, "GprsServerPortEdit");
    side({checkBox(GprsServerActiveCheckBox, "GprsServerActiveCheckBox", kGprsActive,
                   GprsServerGroupBox),
          16, label(GprsServerPortLabel, "GprsServerPortLabel", kGprsPort, GprsServerGroupBox),
          GprsServerPortEdit},
         GprsServerGroupBox);
    grid->addWidget(GprsServerGroupBox, row++, 0, 1, 2);

    grid->addWidget(
        checkBox(USBUploadIdentActiveCheckBox, "USBUploadIdentActiveCheckBox", kIdentActive, page),
        row++, 0, 1, 2);
    // Connected to clicked, which Qt emits only for user clicks, not for setChecked. LoadSettings
    // therefore does not reach this handler, and SettingsBeginEdit applies the enabled state
    // instead.
    connect(USBUploadIdentActiveCheckBox, &QCheckBox::clicked, this,
            [this] { manager::Guarded([this] { USBUploadIdentActiveCheckBoxClick(); }); });
    USBUploadIdentEdit = named(new QLineEdit(page), "USBUploadIdentEdit");
    USBUploadIdentEdit->setMaxLength(kIdentLength);
    USBUploadIdentEdit->setFixedWidth(140);
    USBUploadIdentButton = named(new QPushButton(page), "USBUploadIdentButton");
    Texts->Text(USBUploadIdentButton, kIdentButton);
    Texts->ToolTip(USBUploadIdentButton, kIdentButtonHint);
    USBUploadIdentButton->setAutoDefault(false);
    connect(USBUploadIdentButton, &QPushButton::clicked, this,
            [this] { manager::Guarded([this] { USBUploadIdentButtonClick(); }); });
    line(label(USBUploadIdentLabel, "USBUploadIdentLabel", kIdent, page),
         side({USBUploadIdentEdit, USBUploadIdentButton}, nullptr));

    grid->addWidget(checkBox(AutoStartCheckBox, "AutoStartCheckBox", kAutoStart, page), row++, 0, 1,
                    2);
    connect(AutoStartCheckBox, &QCheckBox::clicked, this,
            [this] { manager::Guarded([this] { AutoStartCheckBoxClick(); }); });

    grid->setColumnStretch(1, 1);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->addLayout(grid);
    outer->addStretch(1);
}

void TMainForm::InitAutoStartCheckBox() {
    // AutoStartCheckBoxClick ignores clicks while the tag is nonzero; it is nonzero here only
    // while the box is being set, and it ends at 0.
    AutoStartCheckBoxTag = IsThisWindowsNT() && !RunningAsAdministrator() ? 1 : 0;
    AutoStartCheckBox->setChecked(RegistryEx->AutoStart(0, ""));
    AutoStartCheckBoxTag = 0;
}

// ---------------------------------------------------------------------------------------------
// Loading and saving

namespace {

// A default folder of LoadSettings: made when missing (one level) and written back to its key.
// A failure is reported in the box 50085 with the text of textId and the error; the folder is
// then empty.
AnsiString MakeDefaultFolder(TMainForm* form, const AnsiString& key, const AnsiString& folder,
                             int textId) {
    // Only Exception is caught: the box shows string textId formatted with the folder, followed by
    // the error text, and the result is empty. A successful call also writes the folder back to
    // key.
    try {
        if (!platform::FolderExists(folder)) CreateFolder(folder);
        IniFileEx->Write(key, folder);
        return folder;
    } catch (const Exception& e) {
        ErrorMessageBox(form, Caption(50085), Format(LoadStr(textId), folder) + e.Message);
        return AnsiString();
    }
}

}  // namespace

void TMainForm::LoadSettings() {
    // Defaults when the keys are missing: a cycle of 1 and a warning limit of 3.
    SetNumber(PollingZyklusEdit, IniFileEx->Read("Allgemein\\PollingZyklusProTerminalSek", 1));
    SetNumber(WarngrenzeEdit, IniFileEx->Read("Allgemein\\WarngrenzeFuerDownloadTage", 3));

    // Downloaded files: the default folder is made; a folder the operator chose stays as it is.
    const AnsiString shared = AllUserDataFolder("Norvale");
    const AnsiString transferDefault = shared + "/Downloaded Files";
    AnsiString transfer = IniFileEx->Read("Allgemein\\TransferVerzeichnis", "");
    // A folder equal to the default goes through MakeDefaultFolder again, so it is recreated if it
    // was deleted; any other stored folder is shown unchanged.
    if (transfer.empty() || transfer == transferDefault)
        transfer =
            MakeDefaultFolder(this, "Allgemein\\TransferVerzeichnis", transferDefault, 60695);
    SetFolder(TransferFolderEdit, transfer);

    AnsiString update = IniFileEx->Read("Allgemein\\UpdateVerzeichnis", "");
    // Unlike the transfer folder, only an empty value is replaced by the default.
    if (update.empty())
        update = MakeDefaultFolder(this, "Allgemein\\UpdateVerzeichnis",
                                   shared + "/Firmware Update", 50086);
    SetFolder(UpdateFolderEdit, update);

    // The loader's folder for protocol files: made in every case.
    AnsiString protocol = IniFileEx->Read("Allgemein\\ProtocolVerzeichnis", "");
    if (protocol.empty()) protocol = shared + "/Downloaded Protocols";
    // The folder is created and written back even when it came from the ini; the returned folder
    // is not used.
    MakeDefaultFolder(this, "Allgemein\\ProtocolVerzeichnis", protocol, 50086);

    // A stored size that is none of the items selects nothing and is kept as it is.
    StoredRowMax = IniFileEx->Read("Protocol\\TaldoDownloadService\\RowMax", 1000);
    ProtocolMaxRowBox->setCurrentIndex(ProtocolMaxRowBox->findText(QString::number(StoredRowMax)));
    // Called explicitly because currentIndexChanged does not fire when the index stays the same,
    // for example −1 to −1.
    ProtocolMaxRowBoxChange();

    GprsServerActiveCheckBox->setChecked(IniFileEx->Read("Gprs\\ServerAcitve", 0) != 0);
    SetNumber(GprsServerPortEdit, IniFileEx->Read("Gprs\\HostPort", 8001));

    USBUploadIdentEdit->setText(
        manager::ToQString(IniFileEx->Read("Allgemein\\USBStickUploadIdent", kPresetIdent))
            .left(kIdentLength));
    USBUploadIdentActiveCheckBox->setChecked(
        IniFileEx->Read("Allgemein\\USBStickUploadIdentActive", 1) != 0);
}

void TMainForm::SaveSettings(bool notify) {
    // Read before the writes. StoredRowMax changes only after every write has succeeded, so an
    // exception partway through keeps the old value.
    const int rowMax = SelectedRowMax(ProtocolMaxRowBox, StoredRowMax);
    IniFileEx->Write("Allgemein\\PollingZyklusProTerminalSek", NumberOf(PollingZyklusEdit));
    IniFileEx->Write("Allgemein\\WarngrenzeFuerDownloadTage", NumberOf(WarngrenzeEdit));
    IniFileEx->Write("Allgemein\\TransferVerzeichnis",
                     manager::FromQString(TransferFolderEdit->text()));
    IniFileEx->Write("Allgemein\\UpdateVerzeichnis",
                     manager::FromQString(UpdateFolderEdit->text()));
    IniFileEx->Write("Protocol\\TaldoDownloadService\\RowMax", rowMax);
    IniFileEx->Write("Gprs\\ServerAcitve", GprsServerActiveCheckBox->isChecked());
    IniFileEx->Write("Gprs\\HostPort", NumberOf(GprsServerPortEdit));
    // The current language goes to the ini too, so the receiver of NotifySettings can follow it.
    IniFileEx->Write("Service\\Language",
                     static_cast<int>(platform::LanguagePack().CurrentLocale()));
    IniFileEx->Write("Allgemein\\USBStickUploadIdent",
                     manager::FromQString(USBUploadIdentEdit->text()));
    IniFileEx->Write("Allgemein\\USBStickUploadIdentActive",
                     USBUploadIdentActiveCheckBox->isChecked());
    StoredRowMax = rowMax;
    if (notify) NotifySettings();
}

void TMainForm::NotifySettings() {
    // A local loader thread is told directly. Otherwise a flag under HKEY_LOCAL_MACHINE signals
    // the service, and a failure there is shown and logged but not rethrown.
    if (LoaderThread) {
        LoaderThread->NewParameter();
    } else {
        try {
            RegistryEx->Write(kServiceName, "Service\\NewParameter", 1, HKEY_LOCAL_MACHINE);
        } catch (const Exception& e) {
            const Exception refused(Format(LoadStr(kSignalFailed), e.Message));
            ErrorMessageBox(this, Caption(kSignalCaption), refused.Message);
            ProtocolException(Handle(), LoadStr(kSignalCaption), refused);
        }
    }
    // The account the pipe admits may have changed with the ini.
    if (ClientThread) ClientThread->ResetPipe();
}

void TMainForm::LanguageChanged() {
    // Saving with notify passes the new language on through Service\Language.
    SaveSettings(true);
    manager::RepaintChildControls(PageControl->currentWidget());
    UpdateLoginState();
}

// ---------------------------------------------------------------------------------------------
// The page's handlers

void TMainForm::ProtocolMaxRowBoxChange() {
    ProtocolFileSizeEdit->setText(LogFileSize(SelectedRowMax(ProtocolMaxRowBox, StoredRowMax)));
}

void TMainForm::AutoStartCheckBoxClick() {
    // Ignores the click while InitAutoStartCheckBox is setting the box.
    if (AutoStartCheckBoxTag) return;
    try {
        // The box's new state requests autostart (1) or its removal (0).
        RegistryEx->AutoStart(AutoStartCheckBox->isChecked() ? 1 : 0, 0, "");
    } catch (...) {
        // The box shows what is set, not what was asked for.
        AutoStartCheckBoxTag = 1;
        try {
            // The tag keeps this correction from counting as a click. The exception is rethrown
            // afterwards, so Guarded reports it.
            AutoStartCheckBox->setChecked(RegistryEx->AutoStart(0, ""));
        } catch (...) {
            AutoStartCheckBox->setChecked(!AutoStartCheckBox->isChecked());  // as before the click
        }
        AutoStartCheckBoxTag = 0;
        throw;
    }
}

void TMainForm::FolderEditButtonClick(QLineEdit* edit) {
    // Opens the dialog at the folder the edit shows.
    TransferFolderEditAfterDialog(
        edit, manager::FolderDialog(this, LoadStr(60689), manager::FromQString(edit->text())));
}

void TMainForm::TransferFolderEditAfterDialog(QLineEdit* edit, const AnsiString& chosen) {
    // There are no mapped drives here: the dialog's folder is the name to keep.
    if (!chosen.empty()) SetFolder(edit, chosen);
}

void TMainForm::USBUploadIdentButtonClick() {
    std::uniform_int_distribution<int> code(0, 73);
    QString ident;
    // Each of the ten characters has code 48 plus a uniform draw from 0 to 73, so codes run from
    // 48 ('0') to 121 ('y').
    for (int i = 0; i < kIdentLength; ++i) ident += QChar(48 + code(Random));
    USBUploadIdentEdit->setText(ident);
}

void TMainForm::USBUploadIdentActiveCheckBoxClick() {
    const bool active = USBUploadIdentActiveCheckBox->isChecked();
    for (QWidget* w :
         {static_cast<QWidget*>(USBUploadIdentEdit), static_cast<QWidget*>(USBUploadIdentLabel),
          static_cast<QWidget*>(USBUploadIdentButton)})
        w->setEnabled(active);
}

// ---------------------------------------------------------------------------------------------
// The settings branch of the buttons

void TMainForm::SettingsBeginEdit() {
    // Brings the identifier controls in line with the loaded check, because loading does not call
    // the click handler.
    USBUploadIdentActiveCheckBoxClick();
}

void TMainForm::SettingsSave() {
    const QString ident = USBUploadIdentEdit->text();
    const bool active = USBUploadIdentActiveCheckBox->isChecked();
    // With the identifier active it must have exactly ten characters; an inactive identifier may
    // have any length.
    if (active && ident.size() != kIdentLength) throw Exception(LoadStr(60949));
    // Compares with the values stored in the ini. When neither the identifier nor its flag
    // changed, no terminal is touched.
    const bool changed =
        manager::FromQString(ident) !=
            IniFileEx->Read("Allgemein\\USBStickUploadIdent", kPresetIdent) ||
        IniFileEx->Read("Allgemein\\USBStickUploadIdentActive", 1) != (active ? 1 : 0);
    if (!changed) return;

    // Every terminal receives its configuration (which carries the identifier) at its next
    // service: one reload-and-merge cycle, one save.
    platform::MemTable& terminals = Tabellen->TaldoTerminals;
    // The column index is looked up once, and each row is read by that index.
    const int mac = terminals.FieldByName("MACAddress").Index();
    std::vector<TRecordChange> changes;
    changes.reserve(static_cast<size_t>(terminals.RecordCount()));
    for (int row = 0; row < terminals.RecordCount(); ++row) {
        TRecordChange change;
        const platform::Variant id = terminals.RowValue(row, mac);
        // An id that is not a string leaves the change's MAC address empty.
        if (const auto* text = std::get_if<AnsiString>(&id.Get())) change.macAddress = *text;
        change.fields.push_back({"TransmitConfig", platform::Variant(true)});
        changes.push_back(std::move(change));
    }
    if (changes.empty()) return;
    // The model is detached during the reload and is reattached on both the normal and the failure
    // path; the exception is rethrown.
    TerminalModel->SetAttached(false);
    try {
        Tabellen->ReloadMergeAndSave(changes);
    } catch (...) {
        TerminalModel->SetAttached(true);
        throw;
    }
    // Puts the cursor back on the terminal that was current before the reload.
    terminals.Locate("MacAddress", platform::Variant(CurrentMacAddress));
    TerminalModel->SetAttached(true);
}

// ---------------------------------------------------------------------------------------------
// The service login

void TMainForm::UpdateLoginState() {
    const bool in = ServiceLoginEnabled != 0;
    SystemLoginMenuItem->setText(manager::Str(in ? 50103 : 50102));
    // DHCP addresses are tinted only while logged out.
    TintDhcpAddresses = !in;

    // A check box carries its label as its own text.
    PageControl->setTabVisible(kParameter4Page, false);
    const bool parameter4 = PageControl->isTabVisible(kParameter4Page);
    DownloadProtocolCheckBox->setVisible(parameter4);
    PageControl->setTabVisible(kGsmPage, parameter4);
    GprsServerGroupBox->setVisible(parameter4);
    // These controls are visible only while the service login is on.
    NeuInitialisierungCheckBox->setVisible(in);
    ErstInbetriebnahmeCheckBox->setVisible(in);
    InitialisierungSpeichernMenuItem->setVisible(in);
    PopupInitialisierungSpeichern->setVisible(in);
    // The grid's context menu keeps its item.
    PermanenterTerminalDownloadMenuItem->setVisible(in);
    LetzterDatenAbrufLoeschenButton->setVisible(in);
    CompanyCardEnabledCheckBox->setVisible(in);
    DhcpActiveCheckBox->setVisible(false);
    PageControl->setTabVisible(kParameter5Page, false);
}

void TMainForm::SystemLoginMenuItemClick() {
    // Logging out needs no dialog; logging in counts only for the OK or service result.
    if (ServiceLoginEnabled) {
        ServiceLoginEnabled = 0;
    } else {
        int result = 0;
        {
            // Scoped so the login form is destroyed before UpdateLoginState runs.
            TLoginForm login(this);
            result = login.exec();
        }
        ServiceLoginEnabled =
            result == TLoginForm::kResultOk || result == TLoginForm::kResultService ? 1 : 0;
    }
    UpdateLoginState();
}
