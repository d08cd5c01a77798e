// The dialog that installs and starts the download service "TaldoDownloadService" (the service
// program of this version at ExpectedServiceImagePath(), display name 50024) or stops and
// removes it: TServiceInstallForm ("Dienst installieren u. starten"). Administrators only.
//
// The operator runs the service under the system account ("Systemkonto verwenden") or a named
// account: a local one (".\name" or a bare name; made in the programs' group "Power Users" when
// it does not exist, else given the password entered) or a domain one ("Domäne"; neither made
// nor changed). Every named account gets the right to log on as a service. The choice goes into
// IniFileEx ("Service\SystemAccount", "Service\AccountName", "Service\DomainName"), the password
// into the protected store (foundation/PasswordEncryption.h), the ini file's full name into
// HKEY_LOCAL_MACHINE "Service\IniFilePath" of the application "TaldoDownloadService".
//
// Buttons: "&Installieren ..." is disabled while the service of this version runs from the
// expected place, and "&Deinstallieren ..." is enabled exactly then (after a failed install
// both are enabled); "Systemkonto verwenden" is enabled as "&Installieren ..." is, and the
// account controls when it is enabled and not checked.
//
// Errors: the construction raises 50138 without administrator rights (nothing is read or
// changed then) and what moving and reading the stored password raise. The handlers raise what
// the account, registry and service functions raise (60966 no account name, 60965 passwords
// differ: nothing installed); a button's click shows it in the application's exception box.
// Main thread only; the dialog is modal.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TServiceInstallForm : public QDialog {
  public:
    // Caption, then the administrator test, then the older installation's clear-text password
    // (ini "Service\AccountPassword") moved into the protected store (MovePasswordToStore, also
    // when the dialog then closes without an install), then the fields from the ini and the
    // store (no stored password: the default one), then the buttons by the service's state.
    explicit TServiceInstallForm(QWidget* owner);

    // Accounts and right, "Service\IniFilePath", ServiceInstallAndStart (removes an installed
    // service first), the box 60962, the ini values, the stored password, the buttons.
    void InstallServiceButtonClick();
    // ServiceStopAndUninstall; a failure is shown (box 60960) and followed, after 2 s, by the end
    // of this installation's service program (InstalledServiceImagePath(), read before the
    // removal) and another removal when the service is still registered; then the box 60958.
    void DeinstallServiceButtonClick();
    void CloseButtonClick();
    void SystemKontoCheckBoxClick();

    QLabel* TitelLabel;
    QCheckBox* SystemKontoCheckBox;
    QGroupBox* KontoGroupBox;
    QLineEdit* BenutzernameEdit;
    QLineEdit* DomaeneEdit;
    QLineEdit* PasswortEdit;
    QLineEdit* PasswortWiederholungEdit;
    QPushButton* InstallServiceButton;
    QPushButton* DeinstallServiceButton;
    QPushButton* CloseButton;

  private:
    // The two buttons, then the account controls by them.
    void SetServiceButtons(bool install, bool deinstall);
    // After an install or deinstall: by the service's state (both enabled when it cannot be
    // read).
    void SetServiceButtonsByState(bool deinstallWhenStopped);
    void EnableAccountControls();
};

// TMainForm::Servicedeinstallieren1Click without the main window's part: runs the dialog
// modally (what its construction raises passes on; the dialog did not open then) and deletes
// it, then tells whether the service "TaldoDownloadService" is installed and running, from which
// the main window sets LastAliveTime (Now or 0) before it resets its pipe.
bool ExecuteServiceInstallForm(QWidget* owner);
