// The main window's part for the terminal list and the parameter pages: the five parameter
// pages bound to the current terminal, browse and edit modes, the buttons, the page lock, the
// grid's colours, the check-box interlocks, the key filters, copy and paste.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "foundation/DataFolders.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Tprotocol.h"
#include "manager/ControlTools.h"
#include "manager/DataSetGrid.h"
#include "manager/FileDialogs.h"
#include "manager/FormTexts.h"
#include "manager/KeyFilters.h"
#include "manager/MainThreadGlue.h"
#include "manager/MainUnit.h"
#include "manager/RecordBinder.h"
#include "manager/TerminalRules.h"
#include "platform/Application.h"
#include "platform/Format.h"
#include "platform/LanguagePack.h"
#include "platform/StringTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"

using platform::DataSetState;
using platform::Field;
using platform::MemTable;

namespace {

// The string ids are looked up through LoadStr; kHeadText is a format that takes the terminal's
// name and is filled in by the binder's reader in BindTerminalPages.
constexpr int kHeadText = 71200;  // "Parameter für %s"
constexpr int kOnlineGroup = 71201;
constexpr int kFromText = 71202;
constexpr int kToText = 71203;
constexpr int kClearDownloadText = 71204;
constexpr int kFolderButtonText = 71205;
constexpr int kTcpIpGroup = 71206;
constexpr int kComGroup = 71207;
constexpr int kUsbGroup = 71208;
constexpr int kUsbNoParameters = 71209;
constexpr int kGprsGroup = 71210;
constexpr int kDisplayGroup = 71211;
// Shown only after the record is already saved; its %s gets the name of the step that failed,
// either kLocateStep or kSettingsStep.
constexpr int kSavedThenFailed = 71220;  // "Das Terminal ist gespeichert. Danach ... : %s"
constexpr int kLocateStep = 71221;
constexpr int kSettingsStep = 71222;

// Written into MACAddress of a pasted record, so the copy never carries the source terminal's id.
constexpr const char* kPlaceholderMac = "00:1B:99:XX:XX:XX";
// When a saved terminal has any other VerbindungsArt and the service is not yet needed,
// UebernehmenButtonClick starts ProgrammStartTimer once.
constexpr int kNeverPolled = 9;            // VerbindungsArt of a terminal never polled
// The same colour as the grid's LightBlue rows: FromTColor(0xFFEAD5) takes red 0xD5 from the low
// byte, green 0xEA from the middle byte and blue 0xFF from the high byte.
const QColor kDhcpTint(0xD5, 0xEA, 0xFF);  // TColor 0xFFEAD5

// Title for the message boxes: the application's title, " - ", then the string of the given id.
AnsiString Caption(int id) {
    return platform::ApplicationTitle() + " - " + LoadStr(id);
}

// True while the terminal record holds uncommitted changes, either an edit of an existing row or a
// new row; the interlocks and the page buttons do nothing outside these two states.
bool Editing(const MemTable& t) {
    return t.State() == DataSetState::Edit || t.State() == DataSetState::Insert;
}

// A colour of the system's table (blue, green, red from the high byte down).
QColor FromTColor(unsigned colour) {
    // Worked example: 0x81BFFF gives red 0xFF, green 0xBF and blue 0x81.
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

// A page: its head, then label and control in rows.
struct PageForm {
    // The grid that takes the rows; the row, label, box and group helpers add to it.
    QGridLayout* grid;
    // The next free row index, advanced by the row and boxRow helpers and by hand where a gap or a
    // group takes a row.
    int row = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The pages

void TMainForm::InitTerminalPages() {
    // The binder must exist before BindTerminalPages, which dereferences it, and before any
    // Refresh from the click handlers.
    TerminalBinder = std::make_unique<manager::TRecordBinder>();
    // Kept as a callable so UebernehmenButtonClick runs the same settings save both on the
    // settings path and as the last step after a terminal save.
    SaveSettingsStep = [this](bool notify) { SaveSettings(notify); };

    QWidget* const sheets[5] = {Parameter1Sheet, Parameter2Sheet, Parameter3Sheet, Parameter4Sheet,
                                Parameter5Sheet};
    PageForm forms[5];
    // Each of the five sheets gets a column: a head label, an 8 pixel gap, the grid, then a
    // stretch that keeps the rows at the top.
    for (int i = 0; i < 5; ++i) {
        auto* column = new QVBoxLayout(sheets[i]);
        ParameterHeads[i] = new QLabel(sheets[i]);
        ParameterHeads[i]->setObjectName(QString("ParameterHead%1").arg(i + 1));
        QFont big = ParameterHeads[i]->font();
        // The heads are 1.25 times the default font size.
        big.setPointSizeF(big.pointSizeF() * 1.25);
        ParameterHeads[i]->setFont(big);
        column->addWidget(ParameterHeads[i]);
        column->addSpacing(8);
        forms[i].grid = new QGridLayout;
        // Column 0 holds the labels, 1 the control, 2 an optional extra widget such as a button,
        // and 3 takes the spare width.
        forms[i].grid->setColumnMinimumWidth(0, 230);
        forms[i].grid->setHorizontalSpacing(12);
        forms[i].grid->setColumnStretch(3, 1);  // the room left goes to the right
        column->addLayout(forms[i].grid);
        column->addStretch(1);
    }

    // Each label is recorded with its field name and created without text; ShowFieldTexts later
    // sets the field's display name, so the labels also follow language changes.
    auto label = [this](const AnsiString& field) {
        auto* l = new QLabel;
        fieldLabels_.push_back(l);
        fieldLabelFields_.push_back(field);
        return l;
    };
    // Stores the new edit into the member through the reference and also returns it, so the call
    // can be passed straight to row or chained with a setter.
    auto edit = [](QLineEdit*& e, const char* name, int width) {
        e = new QLineEdit;
        e->setObjectName(name);
        e->setFixedWidth(width);
        return e;
    };
    auto box = [](QCheckBox*& b, const char* name) {
        b = new QCheckBox;
        b->setObjectName(name);
        return b;
    };
    // A labelled control in the next row of a grid.
    auto row = [&](PageForm& form, const AnsiString& field, QWidget* control,
                   QWidget* extra = nullptr) {
        // Label in column 0, control left-aligned in column 1, and the optional extra widget in
        // column 2 of the same row.
        form.grid->addWidget(label(field), form.row, 0);
        form.grid->addWidget(control, form.row, 1, Qt::AlignLeft);
        if (extra) form.grid->addWidget(extra, form.row, 2, Qt::AlignLeft);
        ++form.row;
    };
    auto boxRow = [](PageForm& form, QCheckBox* b) {
        // A check box spans all four columns; its text comes from ShowFieldTexts through
        // fieldBoxes_, not from here.
        form.grid->addWidget(b, form.row++, 0, 1, 4);
    };
    // A group box with its own grid, titled from the string table; the inner grid's label column
    // is 218 wide against the page's 230, and its rows start at 0 apart from the page's.
    auto group = [this](QGroupBox*& g, const char* name, int title, PageForm& inner) {
        g = new QGroupBox;
        g->setObjectName(name);
        Texts->Title(g, title);
        inner.grid = new QGridLayout(g);
        inner.grid->setColumnMinimumWidth(0, 218);
        inner.grid->setHorizontalSpacing(12);
        inner.grid->setColumnStretch(3, 1);
    };
    // Fixed widths for the edits: numbers, addresses, names and paths.
    constexpr int kNumber = 110, kAddress = 150, kName = 280, kPath = 430;

    // "Parameter I"
    PageForm& p1 = forms[0];
    row(p1, "MACAddress", edit(MACAddressEdit, "MACAddressEdit", kAddress));
    row(p1, "Bezeichnung", edit(BezeichnungEdit, "BezeichnungEdit", kName));
    LanguageComboBox = new QComboBox;
    LanguageComboBox->setObjectName("LanguageComboBox");
    LanguageComboBox->setMinimumWidth(kName);
    LanguageComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row(p1, "Language", LanguageComboBox);
    row(p1, "TimeZone", edit(TimeZoneEdit, "TimeZoneEdit", kNumber));
    boxRow(p1, box(DayLightSavingCheckBox, "DayLightSavingCheckBox"));
    row(p1, "DayLightSavingsBias",
        edit(DayLightSavingsBiasEdit, "DayLightSavingsBiasEdit", kNumber));
    row(p1, "MaxFileAgeSec", edit(MaxFileAgeSecEdit, "MaxFileAgeSecEdit", kNumber));
    row(p1, "DiskFreeBytesMin", edit(DiskFreeBytesMinEdit, "DiskFreeBytesMinEdit", kNumber));
    boxRow(p1, box(CleanUpDownLoadKeyCheckBox, "CleanUpDownLoadKeyCheckBox"));
    boxRow(p1, box(CompanyCardEnabledCheckBox, "CompanyCardEnabledCheckBox"));
    boxRow(p1, box(GlobalTransferPathCheckBox, "GlobalTransferPathCheckBox"));
    // The path cannot be typed in; it changes only through Button1's folder dialog, which also
    // clears GlobalTransferPath.
    edit(TransferPathEdit, "TransferPathEdit", kPath)->setReadOnly(true);
    Button1 = new QPushButton;
    Button1->setObjectName("Button1");
    Button1->setFixedWidth(32);
    Texts->Text(Button1, kFolderButtonText);
    row(p1, "TransferPath", TransferPathEdit, Button1);

    // "Parameter II"
    PageForm& p2 = forms[1];
    LetzterDatenAbrufLoeschenButton = new QPushButton;
    LetzterDatenAbrufLoeschenButton->setObjectName("LetzterDatenAbrufLoeschenButton");
    Texts->Text(LetzterDatenAbrufLoeschenButton, kClearDownloadText);
    // The clear button sits beside the date; clicking it zeroes both LastCompleteDownLoad and
    // DownLoadBegin.
    row(p2, "LastCompleteDownLoad",
        edit(LastCompleteDownLoadEdit, "LastCompleteDownLoadEdit", kAddress),
        LetzterDatenAbrufLoeschenButton);
    row(p2, "DownLoadBegin", edit(DownLoadBeginEdit, "DownLoadBeginEdit", kAddress));
    // The firmware version is shown but cannot be edited.
    edit(FirmwareVersionEdit, "FirmwareVersionEdit", kNumber)->setReadOnly(true);
    row(p2, "FirmwareVersion", FirmwareVersionEdit);
    // An empty 8 pixel row as a gap before the group; the increment uses up that row index.
    p2.grid->setRowMinimumHeight(p2.row++, 8);
    PageForm online;
    group(OnlineGroupBox, "OnlineGroupBox", kOnlineGroup, online);
    p2.grid->addWidget(OnlineGroupBox, p2.row++, 0, 1, 4);
    boxRow(online, box(DownloadProtocolCheckBox, "DownloadProtocolCheckBox"));
    boxRow(online, box(TransmitConfigCheckBox, "TransmitConfigCheckBox"));
    boxRow(online, box(TransmitUpdateCheckBox, "TransmitUpdateCheckBox"));
    {
        auto* dates = new QWidget;  // the archive dates beside their box
        dates->setObjectName("ArchivDatesPanel");
        auto* line = new QHBoxLayout(dates);
        line->setContentsMargins(0, 0, 0, 0);
        auto* from = new QLabel;
        Texts->Text(from, kFromText);
        auto* to = new QLabel;
        Texts->Text(to, kToText);
        line->addWidget(from);
        line->addWidget(
            edit(ArchivAktivierenDateFromEdit, "ArchivAktivierenDateFromEdit", kAddress));
        line->addSpacing(12);
        line->addWidget(to);
        line->addWidget(edit(ArchivAktivierenDateToEdit, "ArchivAktivierenDateToEdit", kAddress));
        // The archive box and the panel with its From and To dates share one row, so that row is
        // taken by hand instead of through boxRow.
        online.grid->addWidget(box(ArchivAktivierenCheckBox, "ArchivAktivierenCheckBox"),
                               online.row, 0);
        online.grid->addWidget(dates, online.row++, 1, 1, 2, Qt::AlignLeft);
    }
    boxRow(online, box(NeuInitialisierungCheckBox, "NeuInitialisierungCheckBox"));
    boxRow(online, box(ErstInbetriebnahmeCheckBox, "ErstInbetriebnahmeCheckBox"));

    // "Parameter III"
    PageForm& p3 = forms[2];
    // Filled from the Vorgaben table in BindTerminalPages, which also binds it to VerbindungsArt.
    VerbindungsArtComboBox = new QComboBox;
    VerbindungsArtComboBox->setObjectName("VerbindungsArtComboBox");
    VerbindungsArtComboBox->setMinimumWidth(kName - 80);
    row(p3, "VerbindungsArtAnzeige", VerbindungsArtComboBox);
    p3.grid->setRowMinimumHeight(p3.row++, 8);
    PageForm tcp;
    group(TcpIpGroupBox, "TcpIpGroupBox", kTcpIpGroup, tcp);
    p3.grid->addWidget(TcpIpGroupBox, p3.row++, 0, 1, 4);
    boxRow(tcp, box(DhcpActiveCheckBox, "DhcpActiveCheckBox"));
    // The four address edits live in their own widget so that ShowDhcpState can enable or disable
    // them together according to the DHCP box.
    AddressPanel = new QWidget;
    AddressPanel->setObjectName("AddressPanel");
    // The aggregate takes the panel's grid and starts at row 0; the column settings below match
    // the group's, so the labels line up with the DHCP box.
    PageForm address{new QGridLayout(AddressPanel)};
    address.grid->setContentsMargins(0, 0, 0, 0);
    address.grid->setColumnMinimumWidth(0, 218);
    address.grid->setHorizontalSpacing(12);
    address.grid->setColumnStretch(3, 1);
    tcp.grid->addWidget(AddressPanel, tcp.row++, 0, 1, 4);
    row(address, "IPAddress", edit(IPAddressEdit, "IPAddressEdit", kAddress));
    row(address, "SubnetMask", edit(SubnetMaskEdit, "SubnetMaskEdit", kAddress));
    row(address, "DefaultGateway", edit(DefaultGatewayEdit, "DefaultGatewayEdit", kAddress));
    row(address, "TCPDatenPort", edit(TCPDatenPortEdit, "TCPDatenPortEdit", kNumber));
    PageForm com;
    group(ComDirectGroupBox, "ComDirectGroupBox", kComGroup, com);
    p3.grid->addWidget(ComDirectGroupBox, p3.row++, 0, 1, 4);
    row(com, "Comport", edit(ComportEdit, "ComportEdit", kNumber));
    PageForm usb;
    group(UsbDirectGroupBox, "UsbDirectGroupBox", kUsbGroup, usb);
    p3.grid->addWidget(UsbDirectGroupBox, p3.row++, 0, 1, 4);
    auto* none = new QLabel;
    Texts->Text(none, kUsbNoParameters);
    // The USB group holds only a text, so no USB field is bound.
    usb.grid->addWidget(none, 0, 0, 1, 4);

    // "Parameter IV"
    PageForm gprs;
    group(GprsGroupBox, "GprsGroupBox", kGprsGroup, gprs);
    // Pages IV and V each hold one group at row 0 of the page grid, and nothing else is added to
    // those grids.
    forms[3].grid->addWidget(GprsGroupBox, 0, 0, 1, 4);
    row(gprs, "GprsAccessPointName",
        edit(GprsAccessPointNameEdit, "GprsAccessPointNameEdit", kName));
    row(gprs, "GprsUserName", edit(GprsUserNameEdit, "GprsUserNameEdit", kName));
    row(gprs, "GprsPassword", edit(GprsPasswordEdit, "GprsPasswordEdit", kName));
    row(gprs, "GprsDnsServer", edit(GprsDnsServerEdit, "GprsDnsServerEdit", kAddress));
    row(gprs, "GprsHostAddress", edit(GprsHostAddressEdit, "GprsHostAddressEdit", kName));
    row(gprs, "GprsHostPort", edit(GprsHostPortEdit, "GprsHostPortEdit", kNumber));
    // Both time edits get the same format and width; the loop goes through pointers to the members
    // so the assignment reaches the members themselves.
    for (QTimeEdit** t : {&AccessTimeFromEdit, &AccessTimeToEdit}) {
        *t = new QTimeEdit;
        (*t)->setDisplayFormat("HH:mm:ss");
        (*t)->setFixedWidth(kNumber);
    }
    AccessTimeFromEdit->setObjectName("AccessTimeFromEdit");
    AccessTimeToEdit->setObjectName("AccessTimeToEdit");
    row(gprs, "AccessTimeFrom", AccessTimeFromEdit);
    row(gprs, "AccessTimeTo", AccessTimeToEdit);
    boxRow(gprs, box(GprsRoamingAllowedCheckBox, "GprsRoamingAllowedCheckBox"));

    // "Parameter V"
    PageForm display;
    group(DisplayGroupBox, "DisplayGroupBox", kDisplayGroup, display);
    forms[4].grid->addWidget(DisplayGroupBox, 0, 0, 1, 4);
    boxRow(display, box(DisplayNextDownloadCheckBox, "DisplayNextDownloadCheckBox"));
    boxRow(display, box(DisplayLastActivityCheckBox, "DisplayLastActivityCheckBox"));
    boxRow(display, box(DisplayAmountDayCheckBox, "DisplayAmountDayCheckBox"));
    boxRow(display, box(DisplayAmountWeekCheckBox, "DisplayAmountWeekCheckBox"));
    boxRow(display, box(DisplayAmountMonthCheckBox, "DisplayAmountMonthCheckBox"));
    boxRow(display, box(DisplayRestSteeringCheckBox, "DisplayRestSteeringCheckBox"));
    row(display, "DisplayNextDownloadIntervall",
        edit(DisplayNextDownloadIntervallEdit, "DisplayNextDownloadIntervallEdit", kNumber));
    row(display, "DisplayDuration", edit(DisplayDurationEdit, "DisplayDurationEdit", kNumber));

    // Key filters.
    manager::InstallKeyFilter(MACAddressEdit, manager::DeviceIdKeyPress);
    for (QLineEdit* e : {IPAddressEdit, SubnetMaskEdit, DefaultGatewayEdit, GprsDnsServerEdit,
                         DisplayNextDownloadIntervallEdit, DisplayDurationEdit}) {
        manager::InstallKeyFilter(e, manager::AddressKeyPress);
        // BindTerminalPages may lower this limit to a string field's size but never raises it.
        e->setMaxLength(15);
    }
    for (QLineEdit* e :
         {MaxFileAgeSecEdit, DiskFreeBytesMinEdit, TCPDatenPortEdit, ComportEdit, GprsHostPortEdit})
        manager::InstallKeyFilter(e, manager::NumberKeyPress);

    Wire(Button1, &TMainForm::Button1Click);
    Wire(LetzterDatenAbrufLoeschenButton, &TMainForm::LetzterDatenAbrufLoeschenButtonClick);

    // Nothing to paste or overwrite until a terminal is copied.
    for (QAction* item :
         {EinfuegenMenuItem, UeberschreibenMenuItem, PopupEinfuegen, PopupUeberschreiben})
        item->setEnabled(false);
}

// Each language except the native locale becomes an item whose text is "NativeName - English name
// - FileExt" and whose data is FileExt.
void TMainForm::FillLanguageComboBox() {
    LanguageComboBox->clear();
    for (const platform::TLanguage& language : platform::LanguagePack().Languages()) {
        if (language.Locale == platform::LanguagePack().GetNativeLocale()) continue;
        AnsiString english = language.EnglishName;
        // A trailing part in parentheses is cut from the English name and the rest trimmed, so
        // "German (Germany)" becomes "German"; a name without '(' stays whole.
        if (const size_t paren = english.rfind('('); paren != AnsiString::npos)
            english = TrimRight(english.substr(0, paren));
        LanguageComboBox->addItem(
            manager::ToQString(language.NativeName + " - " + english + " - " + language.FileExt),
            manager::ToQString(language.FileExt));
    }
    // The pages are bound again after the refill, so the combo box's binding and the selected item
    // match the current record.
    BindTerminalPages();
}

// Sets the label and check box texts from the display names of the TaldoTerminals fields, and the
// connection kind texts from Vorgaben; only rows present in both the table and the combo box are
// touched, and nothing when Vorgaben is inactive.
void TMainForm::ShowFieldTexts() {
    const MemTable& t = Tabellen->TaldoTerminals;
    for (size_t i = 0; i < fieldLabels_.size(); ++i)
        fieldLabels_[i]->setText(
            manager::ToQString(t.FieldByName(fieldLabelFields_[i]).DisplayName()));
    for (const auto& [box, field] : fieldBoxes_)
        box->setText(manager::ToQString(t.FieldByName(field).DisplayName()));
    MemTable& kinds = Tabellen->Vorgaben;
    const int text = kinds.FieldByName("VerbindungsArtAnzeige").Index();
    for (int row = 0;
         kinds.Active() && row < kinds.RecordCount() && row < VerbindungsArtComboBox->count();
         ++row)
        VerbindungsArtComboBox->setItemText(row,
                                            manager::ToQString(kinds.RowDisplayText(row, text)));
}

// May run more than once (FillLanguageComboBox calls it), so the lists it rebuilds, fieldBoxes_
// and the connection kind items, are cleared first.
void TMainForm::BindTerminalPages() {
    MemTable& t = Tabellen->TaldoTerminals;
    manager::TRecordBinder& b = *TerminalBinder;
    b.SetDataSet(&t);
    const std::pair<QLineEdit*, const char*> edits[] = {
        {MACAddressEdit, "MACAddress"},
        {BezeichnungEdit, "Bezeichnung"},
        {TimeZoneEdit, "TimeZone"},
        {DayLightSavingsBiasEdit, "DayLightSavingsBias"},
        {MaxFileAgeSecEdit, "MaxFileAgeSec"},
        {DiskFreeBytesMinEdit, "DiskFreeBytesMin"},
        {TransferPathEdit, "TransferPath"},
        {LastCompleteDownLoadEdit, "LastCompleteDownLoad"},
        {DownLoadBeginEdit, "DownLoadBegin"},
        {FirmwareVersionEdit, "FirmwareVersion"},
        {ArchivAktivierenDateFromEdit, "ArchivAktivierenDateFrom"},
        {ArchivAktivierenDateToEdit, "ArchivAktivierenDateTo"},
        {IPAddressEdit, "IPAddress"},
        {SubnetMaskEdit, "SubnetMask"},
        {DefaultGatewayEdit, "DefaultGateway"},
        {TCPDatenPortEdit, "TCPDatenPort"},
        {ComportEdit, "Comport"},
        {GprsAccessPointNameEdit, "GprsAccessPointName"},
        {GprsUserNameEdit, "GprsUserName"},
        {GprsPasswordEdit, "GprsPassword"},
        {GprsDnsServerEdit, "GprsDnsServer"},
        {GprsHostAddressEdit, "GprsHostAddress"},
        {GprsHostPortEdit, "GprsHostPort"},
        {DisplayNextDownloadIntervallEdit, "DisplayNextDownloadIntervall"},
        {DisplayDurationEdit, "DisplayDuration"},
    };
    // For a string field the edit's limit is capped at the field's size: an address edit with 15
    // bound to a 12 character field ends with 12. Other field types keep the edit's limit.
    for (const auto& [e, field] : edits) {
        b.BindEdit(e, field);
        const Field& f = t.FieldByName(field);
        if (f.DataType() == platform::FieldType::String && e->maxLength() > f.Size())
            e->setMaxLength(f.Size());
    }
    const std::pair<QCheckBox*, const char*> boxes[] = {
        {DayLightSavingCheckBox, "DayLightSaving"},
        {CleanUpDownLoadKeyCheckBox, "CleanUpDownLoadKey"},
        {CompanyCardEnabledCheckBox, "CompanyCardEnabled"},
        {GlobalTransferPathCheckBox, "GlobalTransferPath"},
        {DownloadProtocolCheckBox, "DownloadProtocol"},
        {TransmitConfigCheckBox, "TransmitConfig"},
        {TransmitUpdateCheckBox, "TransmitUpdate"},
        {ArchivAktivierenCheckBox, "ArchivAktivieren"},
        {NeuInitialisierungCheckBox, "NeuInitialisierung"},
        {ErstInbetriebnahmeCheckBox, "ErstInbetriebnahme"},
        {DhcpActiveCheckBox, "DhcpActive"},
        {GprsRoamingAllowedCheckBox, "GprsRoamingAllowed"},
        {DisplayNextDownloadCheckBox, "DisplayNextDownload"},
        {DisplayLastActivityCheckBox, "DisplayLastActivity"},
        {DisplayAmountDayCheckBox, "DisplayAmountDay"},
        {DisplayAmountWeekCheckBox, "DisplayAmountWeek"},
        {DisplayAmountMonthCheckBox, "DisplayAmountMonth"},
        {DisplayRestSteeringCheckBox, "DisplayRestSteering"},
    };
    // Cleared so a second binding does not list each box twice for ShowFieldTexts.
    fieldBoxes_.clear();
    for (const auto& [box, field] : boxes) {
        b.BindCheckBox(box, field);
        fieldBoxes_.emplace_back(box, field);
    }
    b.BindComboBox(LanguageComboBox, "Language");
    // The connection kinds of the defaults table; the choice assigns VerbindungsArt.
    MemTable& kinds = Tabellen->Vorgaben;
    // Each connection kind item shows the row's VerbindungsArtAnzeige text and carries its
    // VerbindungsArt text as data; no items are added while Vorgaben is inactive.
    const int kind = kinds.FieldByName("VerbindungsArt").Index();
    const int text = kinds.FieldByName("VerbindungsArtAnzeige").Index();
    VerbindungsArtComboBox->clear();
    for (int row = 0; kinds.Active() && row < kinds.RecordCount(); ++row)
        VerbindungsArtComboBox->addItem(manager::ToQString(kinds.RowDisplayText(row, text)),
                                        manager::ToQString(kinds.RowDisplayText(row, kind)));
    b.BindComboBox(VerbindungsArtComboBox, "VerbindungsArt");
    b.BindTimeEdit(AccessTimeFromEdit, "AccessTimeFrom");
    b.BindTimeEdit(AccessTimeToEdit, "AccessTimeTo");
    ShowFieldTexts();

    // The heads and the tint of a DHCP terminal's addresses follow the record.
    b.AddReader([this] {
        MemTable& terminals = Tabellen->TaldoTerminals;
        const bool record = terminals.Active() && (Editing(terminals) || terminals.RecNo() > 0);
        const AnsiString name = record ? terminals.FieldByName("Bezeichnung").AsString() : "";
        const QString head = manager::ToQString(Format(LoadStr(kHeadText), name));
        for (QLabel* h : ParameterHeads) h->setText(head);
        // A DHCP terminal's addresses are tinted while it is edited; otherwise they look like
        // every other edit, disabled ones included.
        const bool tint =
            TintDhcpAddresses && DhcpActiveCheckBox->isChecked() && Editing(terminals);
        for (QLineEdit* e : {IPAddressEdit, SubnetMaskEdit, DefaultGatewayEdit}) {
            // The untinted base colour of each group, Disabled included, comes from the
            // application's palette for that widget, so switching the tint off restores the
            // standard look.
            const QPalette standard = QApplication::palette(e);
            QPalette p = e->palette();
            for (QPalette::ColorGroup group :
                 {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                p.setColor(group, QPalette::Base,
                           tint ? kDhcpTint : standard.color(group, QPalette::Base));
            e->setPalette(p);
        }
    });
    // On a language change the texts are set again and the Refresh reruns the reader, which
    // rebuilds the heads from the new format.
    manager::OnLanguageChanged(this, [this] {
        ShowFieldTexts();
        TerminalBinder->Refresh();
    });

    // The interlocks run after the binder has set the clicked box's own field.
    auto clicked = [this](QCheckBox* box, std::function<void()> handler) {
        // Connected to clicked, which user clicks emit but setChecked does not, so the binder
        // setting boxes during Refresh never triggers an interlock; Guarded wraps each handler.
        connect(box, &QCheckBox::clicked, this,
                [handler = std::move(handler)] { manager::Guarded(handler); });
    };
    // Both boxes share one handler, given the clicked field's name; InterlockedFields decides
    // which other fields it clears.
    clicked(TransmitUpdateCheckBox, [this] { SoftwareUpdateCheckBoxClick("TransmitUpdate"); });
    clicked(ArchivAktivierenCheckBox, [this] { SoftwareUpdateCheckBoxClick("ArchivAktivieren"); });
    clicked(ErstInbetriebnahmeCheckBox, [this] { FirstRunCheckBoxClick(); });
    clicked(NeuInitialisierungCheckBox, [this] { NeuInitCheckBoxClick(); });
    clicked(DhcpActiveCheckBox, [this] { DhcpCheckBoxClick(); });

    // The grid's field set is taken from the table at binding time; Style sends each cell's role
    // to TerminalListeGridGetCellParams.
    TerminalRowFields = TerminalRowFieldsOf(Tabellen->TaldoTerminals);
    TerminalModel->Style = [this](int row, int column, int role) {
        return TerminalListeGridGetCellParams(row, column, role);
    };
    // A last Refresh shows the current record in all pages and runs the reader once.
    b.Refresh();
}

// ---------------------------------------------------------------------------------------------
// Browse and edit modes

bool TMainForm::IsParameterPage(QWidget* page) const {
    return page && (page == Parameter1Sheet || page == Parameter2Sheet || page == Parameter3Sheet ||
                    page == Parameter4Sheet || page == Parameter5Sheet);
}

// BrowseButtons decides the three buttons from whether the page is the list or a parameter page,
// whether it is the settings page, and whether the table is empty; no Tabellen counts as empty.
void TMainForm::ShowBrowseButtons() {
    QWidget* page = PageControl->currentWidget();
    const bool empty = !Tabellen || Tabellen->TaldoTerminals.IsEmpty();
    const TBrowseButtons b = BrowseButtons(page == TerminalListeSheet || IsParameterPage(page),
                                           page == GlobalSettingsSheet, empty);
    EinfuegenButton->setEnabled(b.Neu);
    LoeschenButton->setEnabled(b.Loeschen);
    AendernButton->setEnabled(b.Aendern);
}

void TMainForm::ShowDhcpState() {
    // The address edits get 0 while DHCP is checked and 1 otherwise, the same values EndEdit and
    // BeginEdit pass for the whole pages.
    manager::EnableChildControls(AddressPanel, DhcpActiveCheckBox->isChecked() ? 0 : 1, 1);
    // The Refresh reruns the binder's reader so the tint follows the box.
    TerminalBinder->Refresh();  // the tint
}

void TMainForm::BeginEdit() {
    // 1.
    EinfuegenButton->setEnabled(false);
    // Delete and change follow the new button, so all three are off during the edit.
    LoeschenButton->setEnabled(EinfuegenButton->isEnabled());
    AendernButton->setEnabled(EinfuegenButton->isEnabled());
    UebernehmenButton->setEnabled(true);
    VerwerfenButton->setEnabled(true);
    // 2.
    for (QWidget* page : {GlobalSettingsSheet, Parameter1Sheet, Parameter2Sheet, Parameter3Sheet})
        manager::EnableChildControls(page, 1, 1);
    // Must follow the enabling of Parameter3Sheet, which switched the address panel's edits on;
    // with DHCP checked it switches them off again.
    ShowDhcpState();
    for (QWidget* page : {Parameter4Sheet, Parameter5Sheet})
        manager::EnableChildControls(page, 1, 1);
    // 3.
    MACAddressEdit->setEnabled(false);
    // A disabled grid is what PageControlChange treats as edit mode, and what makes
    // TerminalListeGridGetCellParams grey the text; the viewport update repaints it that way.
    TerminalListeGrid->setEnabled(false);
    for (QMenu* menu : {AnzeigeMenu, WerkzeugeMenu, LanguageMenu, UsbStickMenu, BearbeitenMenu})
        menu->menuAction()->setEnabled(false);
    SystemLoginMenuItem->setEnabled(false);
    // 4.
    UpdateLoginState();
    TerminalListeGrid->viewport()->update();
}

// The menus are enabled as wholes: the items in them keep what their parts decided.
void TMainForm::EndEdit() {
    // 1.
    ShowBrowseButtons();
    UebernehmenButton->setEnabled(false);
    VerwerfenButton->setEnabled(false);
    // 2.
    for (QWidget* page : {GlobalSettingsSheet, Parameter1Sheet, Parameter2Sheet, Parameter3Sheet,
                          Parameter4Sheet, Parameter5Sheet})
        manager::EnableChildControls(page, 0, 1);
    // 3.
    for (QMenu* menu : {AnzeigeMenu, WerkzeugeMenu, LanguageMenu, BearbeitenMenu})
        menu->menuAction()->setEnabled(true);
    SystemLoginMenuItem->setEnabled(true);
    const bool terminals = Tabellen && !Tabellen->TaldoTerminals.IsEmpty();
    UsbStickMenu->menuAction()->setEnabled(terminals);
    GridUsbStickMenu->menuAction()->setEnabled(terminals);
    KopierenMenuItem->setEnabled(terminals);
    PopupKopieren->setEnabled(terminals);
    UeberschreibenMenuItem->setEnabled(terminals && CopyBufferFilled);
    PopupUeberschreiben->setEnabled(terminals && CopyBufferFilled);
    TerminalListeGrid->setEnabled(true);
    TerminalListeGrid->viewport()->update();
}

void TMainForm::EditFailed(int captionId, const Exception& e, const AnsiString& folder) {
    // The box and the log row come first; VerwerfenButtonClick then leaves edit mode and releases
    // a lock if one was taken.
    ExceptionMessageBox(this, Caption(captionId), e);
    ProtocolException(FormHandle(this), LoadStr(captionId), e, "", folder);
    VerwerfenButtonClick();
}

void TMainForm::EinfuegenButtonClick() {
    // BeginEdit comes before the lock, so a failing lock still ends in EditFailed, which undoes
    // BeginEdit; terminalLocked_ is set only once LockAndInsert returned.
    BeginEdit();
    try {
        Tabellen->LockAndInsert();
        terminalLocked_ = true;
        TerminalBinder->Refresh();
        MACAddressEdit->setEnabled(true);
        PageControl->setCurrentWidget(Parameter1Sheet);
        MACAddressEdit->setFocus();
    } catch (const Exception& e) {
        EditFailed(50111, e, "");
    }
}

void TMainForm::AendernButtonClick() {
    BeginEdit();
    SettingsBeginEdit();
    // On the settings page only SettingsBeginEdit runs; terminalLocked_ stays false, which sends
    // UebernehmenButtonClick down the settings path.
    if (PageControl->currentWidget() == GlobalSettingsSheet) return;  // no table lock
    try {
        Tabellen->LockAndEdit();
        terminalLocked_ = true;
        // Remembered so that VerwerfenButtonClick and the save can position the table on this
        // terminal again.
        CurrentMacAddress = Tabellen->TaldoTerminals.FieldByName("MACAddress").AsString();
        TerminalBinder->Refresh();
        // From the list the edit opens the first parameter page; from a parameter page it stays
        // where it is.
        if (PageControl->currentWidget() == TerminalListeSheet)
            PageControl->setCurrentWidget(Parameter1Sheet);
    } catch (const Exception& e) {
        EditFailed(50112, e, UserDataFolder("Norvale"));
    }
}

// The record goes from the table in memory at once; "&Speichern" deletes it from the file,
// "Abbrechen" brings it back.
void TMainForm::LoeschenButtonClick() {
    BeginEdit();
    try {
        // Read before the delete, since the current record changes once it is gone; kept for the
        // Delete change that UebernehmenButtonClick builds.
        const AnsiString mac = Tabellen->TaldoTerminals.FieldByName("MACAddress").AsString();
        Tabellen->LockAndDelete();
        terminalLocked_ = true;
        deletedMacAddress_ = mac;
    } catch (const Exception& e) {
        EditFailed(50113, e, UserDataFolder("Norvale"));
    }
}

void TMainForm::UebernehmenButtonClick() {
    MemTable& t = Tabellen->TaldoTerminals;
    // Without a terminal lock the edit came from the settings page, and a failure there keeps edit
    // mode.
    if (!terminalLocked_) {
        // The global settings page: its own checks and the marking of the terminals, then the
        // common end.
        try {
            SettingsSave();
            SaveSettingsStep(true);
        } catch (const Exception& e) {
            ExceptionMessageBox(this, Caption(50114), e);
            ProtocolException(FormHandle(this), LoadStr(50114), e);
            return;
        }
        EndEdit();
        PopupTimes.clear();
        return;
    }

    // 1. and 3.: the checks, then the operator's change applied to the file as it is now.
    try {
        TRecordChange change;
        // In edit or insert state the controls are committed and checked; otherwise the lock came
        // from LoeschenButtonClick and the change is a delete of the remembered MAC address.
        if (Editing(t)) {
            // Commit writes the controls into the record before CheckTerminalRecord checks it; a
            // throw from either leaves terminalLocked_ set.
            TerminalBinder->Commit();
            CheckTerminalRecord(t);
            change = Tabellen->PendingChange();
        } else {
            change = {TRecordChange::Kind::Delete, deletedMacAddress_, {}};
        }
        Tabellen->MergeAndUnlock(change);
    } catch (const Exception& e) {
        // Edit mode stays with the lock held: correct and save again, or cancel.
        ExceptionMessageBox(this, Caption(50114), e);
        ProtocolException(FormHandle(this), LoadStr(50114), e);
        return;
    }

    // The table file is saved and the lock free: the save counts, whatever follows.
    terminalLocked_ = false;
    deletedMacAddress_.clear();
    // 2.
    if (!t.IsEmpty()) {
        CurrentMacAddress = t.FieldByName("MACAddress").AsString();
        // Switches ServiceNeeded from false to true once, for the current record after the merge;
        // a terminal with kNeverPolled does not start the timer.
        if (!ServiceNeeded && t.FieldByName("VerbindungsArt").AsInteger() != kNeverPolled) {
            ServiceNeeded = true;
            ProgrammStartTimer->start();
        }
    }
    EndEdit();
    PopupTimes.clear();
    // 4. and 5.: each failure is its own box and log row naming its step.
    auto step = [this](int stepId, const std::function<void()>& fn) {
        try {
            fn();
        } catch (const Exception& e) {
            const Exception after(Format(LoadStr(kSavedThenFailed), LoadStr(stepId)) + "\n" +
                                  e.Message);
            ExceptionMessageBox(this, Caption(50114), after);
            ProtocolException(FormHandle(this), LoadStr(50114) + " - " + LoadStr(stepId), e);
        }
    };
    // Positions the table on the saved terminal again.
    step(kLocateStep, [&] { t.Locate("MacAddress", platform::Variant(CurrentMacAddress)); });
    step(kSettingsStep, [this] { SaveSettingsStep(true); });
}

void TMainForm::VerwerfenButtonClick() {
    MemTable& t = Tabellen->TaldoTerminals;
    // Also reached from EditFailed, so it works whether or not a lock was taken.
    if (terminalLocked_) {
        Tabellen->CancelAndUnlock();
        terminalLocked_ = false;
    }
    deletedMacAddress_.clear();
    // The file as it is now (a deleted record comes back); a failure keeps the rows shown.
    TerminalModel->SetAttached(false);
    try {
        Tabellen->LoadTableKeepingRecords(&t);
        t.Locate("MacAddress", platform::Variant(CurrentMacAddress));
    } catch (const std::exception&) {
    }
    TerminalModel->SetAttached(true);
    // The settings page is reverted as well, then the pages are shown from the restored record.
    LoadSettings();
    EndEdit();
    TerminalBinder->Refresh();
}

void TMainForm::DropTerminalEdit() {
    // Releases a terminal lock without touching the controls; the flag is cleared before the
    // cancel, so a throw there leaves it false.
    if (!terminalLocked_) return;
    terminalLocked_ = false;
    Tabellen->CancelAndUnlock();
}

// ---------------------------------------------------------------------------------------------
// The grid

void TMainForm::TerminalListeGridDblClick() {
    // A double click on an empty list does nothing.
    if (!Tabellen->TaldoTerminals.IsEmpty()) AendernButtonClick();
}

void TMainForm::TerminalListeGridCellClick() {
    MemTable& t = Tabellen->TaldoTerminals;
    if (!t.IsEmpty()) CurrentMacAddress = t.FieldByName("MACAddress").AsString();
}

QVariant TMainForm::TerminalListeGridGetCellParams(int row, int, int role) const {
    // While the grid is disabled, in edit mode, each cell's text takes the palette's disabled text
    // colour.
    if (role == Qt::ForegroundRole)
        return TerminalListeGrid->isEnabled() ? QVariant()
                                              : QVariant(TerminalListeGrid->palette().color(
                                                    QPalette::Disabled, QPalette::Text));
    if (role != Qt::BackgroundRole || !Tabellen || Tabellen->TaldoTerminals.IsEmpty())
        return QVariant();
    // The background comes from TerminalRowColour for the row's facts at the current time;
    // LightOrange 0x81BFFF gives red 0xFF, green 0xBF, blue 0x81, and LightRed 0x9393FF gives red
    // 0xFF, green 0x93, blue 0x93.
    switch (TerminalRowColour(TerminalRowFactsOf(Tabellen->TaldoTerminals, row, TerminalRowFields),
                              Now())) {
        case TTerminalRowColour::LightBlue:
            return FromTColor(0xFFEAD5);
        case TTerminalRowColour::LightOrange:
            return FromTColor(0x81BFFF);
        case TTerminalRowColour::InfoBk:
            return TerminalListeGrid->palette().color(QPalette::ToolTipBase);
        case TTerminalRowColour::LightRed:
            return FromTColor(0x9393FF);
        case TTerminalRowColour::Default:
            break;
    }
    return QVariant();
}

// ---------------------------------------------------------------------------------------------
// The page lock

void TMainForm::PageControlChanging(QWidget* leaving) {
    // A page is remembered only in edit mode, while the grid is disabled.
    rememberedPage_ = TerminalListeGrid->isEnabled() ? nullptr : leaving;
}

void TMainForm::PageControlChange() {
    QWidget* page = PageControl->currentWidget();
    // The exchange records the new page and yields the one being left.
    QWidget* leaving = std::exchange(shownPage_, page);
    // Set while this function itself switches back, so the nested change only updates shownPage_.
    if (restoringPage_) return;
    PageControlChanging(leaving);
    if (TerminalListeGrid->isEnabled()) {
        ShowBrowseButtons();
        return;
    }
    QWidget* back = nullptr;
    // In edit mode a move from a parameter page to any other page goes back, and so does leaving
    // the settings page; moves between parameter pages stay. Editing on Parameter2Sheet and
    // choosing the list returns to Parameter2Sheet.
    if (IsParameterPage(rememberedPage_) && !IsParameterPage(page))
        back = rememberedPage_;
    else if (rememberedPage_ == GlobalSettingsSheet && page != GlobalSettingsSheet)
        back = GlobalSettingsSheet;
    rememberedPage_ = nullptr;
    if (!back) return;
    restoringPage_ = true;
    PageControl->setCurrentWidget(back);
    restoringPage_ = false;
}

// ---------------------------------------------------------------------------------------------
// Check boxes and buttons of the pages

void TMainForm::SoftwareUpdateCheckBoxClick(const AnsiString& field) {
    MemTable& t = Tabellen->TaldoTerminals;
    // Every field from InterlockedFields is cleared whatever the clicked box's new state, then the
    // boxes are redrawn from the record.
    if (!Editing(t)) return;
    for (const AnsiString& cleared : InterlockedFields(field))
        t.FieldByName(cleared).SetAsBoolean(false);
    TerminalBinder->Refresh();
}

void TMainForm::FirstRunCheckBoxClick() {
    SoftwareUpdateCheckBoxClick("ErstInbetriebnahme");
}

void TMainForm::NeuInitCheckBoxClick() {
    SoftwareUpdateCheckBoxClick("NeuInitialisierung");
}

void TMainForm::DhcpCheckBoxClick() {
    ShowDhcpState();
}

void TMainForm::Button1Click() {
    MemTable& t = Tabellen->TaldoTerminals;
    if (!Editing(t)) return;
    const AnsiString chosen = manager::FolderDialog(this, LoadStr(60689), "");
    if (chosen.empty()) return;
    // The chosen folder is made absolute and normalised, and trailing slashes are cut except for a
    // root "/": "/data/in/" becomes "/data/in".
    AnsiString folder = std::filesystem::absolute(chosen).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    t.FieldByName("TransferPath").SetAsString(folder);
    // A terminal's own transfer path replaces the global one.
    t.FieldByName("GlobalTransferPath").SetAsBoolean(false);
    TerminalBinder->Refresh();
}

// The terminal is then due at the loader's next pass.
void TMainForm::LetzterDatenAbrufLoeschenButtonClick() {
    MemTable& t = Tabellen->TaldoTerminals;
    // Both dates are set to zero, and only while a record is edited.
    if (t.IsEmpty() || !Editing(t)) return;
    t.FieldByName("LastCompleteDownLoad").SetAsDateTime(0.0);
    t.FieldByName("DownLoadBegin").SetAsDateTime(0.0);
    TerminalBinder->Refresh();
}

// ---------------------------------------------------------------------------------------------
// Copy and paste

void TMainForm::KopierenMenuItemClick() {
    MemTable& t = Tabellen->TaldoTerminals;
    if (t.IsEmpty()) return;
    // Every field's value is copied by index, calculated and lookup fields included; paste and
    // overwrite match the values to fields by that same index.
    CopyBuffer.assign(static_cast<size_t>(t.FieldCount()), platform::Variant());
    for (int i = 0; i < t.FieldCount(); ++i)
        CopyBuffer[static_cast<size_t>(i)] = t.Fields(i).Value();
    CopyBufferFilled = true;
    for (QAction* item :
         {EinfuegenMenuItem, UeberschreibenMenuItem, PopupEinfuegen, PopupUeberschreiben})
        item->setEnabled(true);
}

// The table takes stored fields only (lookup and calculated fields refuse an assignment).
void TMainForm::EinfuegenMenuItemClick() {
    EinfuegenButtonClick();
    MemTable& t = Tabellen->TaldoTerminals;
    // EinfuegenButtonClick may fail and end edit mode, so the paste stops unless the table is in
    // insert state.
    if (t.State() != DataSetState::Insert || !CopyBufferFilled) return;
    for (int i = 0; i < t.FieldCount() && i < static_cast<int>(CopyBuffer.size()); ++i)
        if (t.Fields(i).Kind() == platform::FieldKind::Data)
            t.Fields(i).SetValue(CopyBuffer[static_cast<size_t>(i)]);
    // Not a valid device id: the operator enters the new terminal's before it can be saved.
    t.FieldByName("MACAddress").SetAsString(kPlaceholderMac);
    TerminalBinder->Refresh();
}

void TMainForm::UeberschreibenMenuItemClick() {
    AendernButtonClick();
    MemTable& t = Tabellen->TaldoTerminals;
    if (t.State() != DataSetState::Edit || !CopyBufferFilled) return;
    for (int i = 0; i < t.FieldCount() && i < static_cast<int>(CopyBuffer.size()); ++i) {
        Field& f = t.Fields(i);
        // Overwriting keeps the current record's own MACAddress; the name is compared in upper
        // case, so any spelling of it is matched.
        if (f.Kind() == platform::FieldKind::Data && UpperCase(f.FieldName()) != "MACADDRESS")
            f.SetValue(CopyBuffer[static_cast<size_t>(i)]);
    }
    TerminalBinder->Refresh();
}
