/*
 * Builds and drives the modal dialog that registers the service program under the system account
 * or a named account and starts it, or stops and removes it. The constructor lays out the widgets
 * and attaches their texts, refuses non-administrators and migrates an older clear-text password.
 * It then fills the fields from the ini and the password store and sets the buttons by whether
 * this installation's service runs. The click handlers do the work and, whether they succeed or
 * throw, set the buttons again from the service's state. Install's enabled state and the checkbox
 * decide which account controls may be edited. ExecuteServiceInstallForm runs the dialog and
 * reports afterwards whether the service runs.
 */
#include "manager/ServiceInstallUnit.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ProgramNames.h"
#include "foundation/TIniFileEx.h"
#include "foundation/Tools.h"
#include "manager/ControlTools.h"
#include "manager/FormTexts.h"
#include "manager/MainThreadGlue.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"

using manager::FromQString;
using manager::ToQString;

namespace {

// String-table ids of the dialog's fixed texts.
enum : int {
    kCaption = 60963,         // "Dienst installieren u. starten"
    kTitel = 72500,           // "Konto für Dienst"
    kSystemKonto = 72501,     // "Systemkonto verwenden"
    kKontoGroup = 72502,      // "  Lokales oder Domänenkonto  "
    kBenutzername = 72503,    // "Benutzername"
    kDomaene = 72504,         // "Domäne"
    kPasswort = 72505,        // "Passwort"
    kWiederholung = 72506,    // "Passwort" / "wiederholen"
    kInstallieren = 72507,    // "&Installieren ..."
    kDeinstallieren = 72508,  // "&Deinstallieren ..."
    kSchliessen = 72509,      // "Schließen"
};

const char* const kServiceName = "TaldoDownloadService";
// The password a fresh machine proposes.
const char* const kDefaultPassword = "pQ7rS8tU9vW0xY6";
const char* const kLogonRight = "SeServiceLogonRight";
// Pause after the stop before looking for a surviving service process.
constexpr int64_t kEndWaitMs = 2000;
constexpr unsigned short kTerminateWaitSeconds = 1;
constexpr unsigned long kExitCode = 0xFFFFFFFF;

TIniFileEx& Settings() {
    if (!IniFileEx) throw Exception(LoadStr(22000));  // "IniFile-Objekt nicht initialisiert"
    return *IniFileEx;
}

// Caption of the message boxes: the application title, " - ", then the string-table text.
AnsiString Titled(int text) {
    return platform::ApplicationTitle() + " - " + LoadStr(text);
}

// The service of this version runs from where this installation keeps it.
bool ServiceRunsHere() {
    AnsiString image;
    int running = 0;
    // True only when the service is registered, running and its image path equals this
    // installation's expected one. A running service from another place counts as not running
    // here, so Install stays enabled.
    return IsServiceInstalled(kServiceName, nullptr, &image, &running, nullptr) && running &&
           image == ExpectedServiceImagePath();
}

// The widget has no parent until a layout places it; password fields hide what is typed.
QLineEdit* Edit(const char* name, bool password) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    if (password) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

}  // namespace

TServiceInstallForm::TServiceInstallForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    // 1. The form.
    setObjectName("ServiceInstallForm");
    TitelLabel = new QLabel;
    TitelLabel->setObjectName("TitelLabel");
    QFont bold = TitelLabel->font();
    bold.setBold(true);
    TitelLabel->setFont(bold);
    SystemKontoCheckBox = new QCheckBox;
    SystemKontoCheckBox->setObjectName("SystemKontoCheckBox");
    KontoGroupBox = new QGroupBox;
    KontoGroupBox->setObjectName("KontoGroupBox");
    BenutzernameEdit = Edit("BenutzernameEdit", false);
    DomaeneEdit = Edit("DomaeneEdit", false);
    PasswortEdit = Edit("PasswortEdit", true);
    PasswortWiederholungEdit = Edit("PasswortWiederholungEdit", true);
    InstallServiceButton = new QPushButton;
    DeinstallServiceButton = new QPushButton;
    CloseButton = new QPushButton;
    InstallServiceButton->setObjectName("InstallServiceButton");
    DeinstallServiceButton->setObjectName("DeinstallServiceButton");
    CloseButton->setObjectName("CloseButton");
    // Only Install reacts to Enter; the other two buttons never become the default when focused.
    DeinstallServiceButton->setAutoDefault(false);
    CloseButton->setAutoDefault(false);
    InstallServiceButton->setDefault(true);

    // Labels and edits are paired by index: row i holds label i and its buddy edit i, and
    // labelTexts below follows the same order.
    QLabel* labels[4] = {new QLabel, new QLabel, new QLabel, new QLabel};
    QLineEdit* edits[4] = {BenutzernameEdit, DomaeneEdit, PasswortEdit, PasswortWiederholungEdit};
    auto* grid = new QGridLayout(KontoGroupBox);
    for (int i = 0; i < 4; ++i) {
        labels[i]->setBuddy(edits[i]);
        grid->addWidget(labels[i], i, 0);
        grid->addWidget(edits[i], i, 1);
    }
    // Only the edit column grows when the dialog widens.
    grid->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(InstallServiceButton);
    buttons->addWidget(DeinstallServiceButton);
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TitelLabel);
    layout->addWidget(SystemKontoCheckBox);
    layout->addWidget(KontoGroupBox);
    layout->addStretch();
    layout->addLayout(buttons);
    resize(400, 260);
    manager::CenterOnScreen(this);

    // The TFormTexts object is parented to the dialog and attaches each widget's string-table
    // text.
    auto* texts = new manager::TFormTexts(this);
    texts->TitledWindowTitle(this, kCaption);
    texts->Text(TitelLabel, kTitel);
    texts->Text(SystemKontoCheckBox, kSystemKonto);
    texts->Title(KontoGroupBox, kKontoGroup);
    const int labelTexts[4] = {kBenutzername, kDomaene, kPasswort, kWiederholung};
    for (int i = 0; i < 4; ++i) texts->Text(labels[i], labelTexts[i]);
    texts->Text(InstallServiceButton, kInstallieren);
    texts->Text(DeinstallServiceButton, kDeinstallieren);
    texts->Text(CloseButton, kSchliessen);

    // 2. Administrators only.
    if (!RunningAsAdministrator()) throw Exception(LoadStr(50138));

    // An older installation's clear-text password goes into the store at once, so it is kept
    // whether or not the operator installs now.
    MovePasswordToStore("");

    // 3. The account.
    TIniFileEx& settings = Settings();
    // Same default as the pipe's security: the system account unless the ini names an account, so
    // the dialog starts from what the pipe admits.
    const bool system =
        settings.Read("Service\\SystemAccount", !settings.ValueExists("Service\\AccountName"));
    SystemKontoCheckBox->setChecked(system);
    DomaeneEdit->setText(ToQString(settings.Read("Service\\DomainName", "")));
    BenutzernameEdit->setText(ToQString(settings.Read("Service\\AccountName", "TerminalService")));

    // 4. The password: the stored one, else the default one.
    AnsiString password;
    // With no stored password both edits get the built-in default, so an untouched dialog passes
    // the match check on install.
    if (!ReadAccountPassword(password)) password = kDefaultPassword;
    PasswortEdit->setText(ToQString(password));
    PasswortWiederholungEdit->setText(PasswortEdit->text());

    // 5., 6. The buttons.
    const bool runs = ServiceRunsHere();
    // Running here: only Deinstall is enabled; otherwise only Install is.
    SetServiceButtons(!runs, runs);

    using manager::ConnectGuarded;
    // Each handler runs through ConnectGuarded, so an exception it raises is caught there instead
    // of escaping into the event loop.
    ConnectGuarded(SystemKontoCheckBox, &QCheckBox::clicked, this,
                   [this] { SystemKontoCheckBoxClick(); });
    ConnectGuarded(InstallServiceButton, &QPushButton::clicked, this,
                   [this] { InstallServiceButtonClick(); });
    ConnectGuarded(DeinstallServiceButton, &QPushButton::clicked, this,
                   [this] { DeinstallServiceButtonClick(); });
    ConnectGuarded(CloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });
}

void TServiceInstallForm::SetServiceButtons(bool install, bool deinstall) {
    InstallServiceButton->setEnabled(install);
    DeinstallServiceButton->setEnabled(deinstall);
    // The account controls follow Install's new state, so they are recomputed after every change
    // of the buttons.
    EnableAccountControls();
}

// deinstallWhenStopped keeps Deinstall enabled even when the service does not run, as after a
// failed install that may leave it registered but stopped. If the state cannot be read, both
// buttons are enabled so the operator can still act.
void TServiceInstallForm::SetServiceButtonsByState(bool deinstallWhenStopped) {
    bool runs = false;
    try {
        runs = ServiceRunsHere();
    } catch (...) {
        SetServiceButtons(true, true);
        return;
    }
    SetServiceButtons(!runs, runs || deinstallWhenStopped);
}

void TServiceInstallForm::EnableAccountControls() {
    const bool install = InstallServiceButton->isEnabled();
    SystemKontoCheckBox->setEnabled(install);
    // Example: Install enabled and system account checked gives checkbox enabled, group disabled.
    // Install disabled gives both disabled, whatever the check.
    KontoGroupBox->setEnabled(install && !SystemKontoCheckBox->isChecked());
}

void TServiceInstallForm::SystemKontoCheckBoxClick() {
    // Ignores Install's state: the checkbox can only be clicked while enabled, and
    // EnableAccountControls enables it exactly when Install is enabled.
    KontoGroupBox->setEnabled(!SystemKontoCheckBox->isChecked());
}

void TServiceInstallForm::CloseButtonClick() {
    close();
}

void TServiceInstallForm::InstallServiceButtonClick() {
    try {
        AnsiString account, password;
        // With the system account, account and password stay empty and are passed to
        // ServiceInstallAndStart as they are.
        if (!SystemKontoCheckBox->isChecked()) {
            const AnsiString user = FromQString(BenutzernameEdit->text());
            // "Keinen Benutzername für Dienstkonto angegeben"
            if (user.empty()) throw Exception(LoadStr(60966));
            // "Passwort und Wiederholung stimmen nicht überein"
            if (PasswortEdit->text() != PasswortWiederholungEdit->text())
                throw Exception(LoadStr(60965));
            password = FromQString(PasswortEdit->text());
            account = CreateFullAccountName(user, FromQString(DomaeneEdit->text()));
            // Only a full name containing ".\" is created or given the new password; any other
            // name is taken as a domain account and left unchanged.
            if (account.find(".\\") != AnsiString::npos) {
                if (ExistsLocalAccount(account))
                    SetLocalAccountPassword(account, password);
                else
                    CreateLocalAccount(account, password,
                                       IsThisWindowsXPPersonalEdition() ? "Users" : "Power Users");
            }
            // Every named account, local or domain, gets the service logon right before the
            // service is registered.
            AddPrivilegeToAccount(account, kLogonRight);
        }
        TIniFileEx& settings = Settings();
        // The ini's location is registered before the service is installed and started.
        RegisterSettingsForService(settings);
        ServiceInstallAndStart(ExpectedServiceImagePath(), kServiceName, LoadStr(50024), account,
                               password, "");
        // The ini and the password store are written only after the install, the start and the box
        // succeeded, so a failure leaves the previous settings in place.
        InfoMessageBox(this, Titled(60963), LoadStr(60962));  // "... gestartet - Ok !"
        settings.Write("Service\\SystemAccount", SystemKontoCheckBox->isChecked());
        settings.Write("Service\\AccountName", FromQString(BenutzernameEdit->text()));
        settings.Write("Service\\DomainName", FromQString(DomaeneEdit->text()));
        // Taken from the first password edit even when the system account is checked and the
        // fields were not compared.
        WriteAccountPassword(FromQString(PasswortEdit->text()));
        SetServiceButtonsByState(false);
    } catch (...) {
        // A failure may leave the service registered but stopped, so Deinstall stays enabled; the
        // exception then goes on to the connection's guard.
        SetServiceButtonsByState(true);
        throw;
    }
}

void TServiceInstallForm::DeinstallServiceButtonClick() {
    try {
        // Read while the service is still registered: only this installation's program is ended.
        const AnsiString program = InstalledServiceImagePath();
        try {
            ServiceStopAndUninstall(kServiceName, 1);
        } catch (const Exception& e) {
            // "Dienst konnte nicht ordnungsgemäß beendet werden.\n" ... "\nDienst wird terminiert"
            ErrorMessageBox(this, Titled(60961), LoadStr(60960) + e.Message + LoadStr(60959));
        }
        // The wait and the ending of a surviving process happen only on XP or later.
        if (IsThisWindowsXPOrHigher()) {
            platform::SleepMs(kEndWaitMs);
            if (ProgramFileProcessExists(program, nullptr)) {
                // Waits up to kTerminateWaitSeconds and ends the processes with kExitCode.
                TerminateProcessesAndWait(program, kTerminateWaitSeconds, kExitCode);
                // Removed already when only its process outlived the stop.
                if (IsServiceInstalled(kServiceName, nullptr, nullptr, nullptr, nullptr))
                    ServiceStopAndUninstall(kServiceName, 1);
            }
        }
        InfoMessageBox(this, Titled(60961), LoadStr(60958));  // "... deinstalliert - Ok !"
    } catch (...) {
        // The buttons are reset on both paths: here before the rethrow, below after success.
        SetServiceButtonsByState(false);
        throw;
    }
    SetServiceButtonsByState(false);
}

bool ExecuteServiceInstallForm(QWidget* owner) {
    {
        TServiceInstallForm form(owner);
        form.exec();
    }
    int running = 0;
    // Unlike ServiceRunsHere, any running installation of the service counts, wherever its image
    // lives.
    return IsServiceInstalled(kServiceName, nullptr, nullptr, &running, nullptr) && running;
}
