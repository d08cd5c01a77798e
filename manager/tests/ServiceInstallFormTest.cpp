// The service dialog offscreen, in a test root where systemd "runs": the services, accounts and
// groups go through a fake tool runner and a fake user database, so nothing of the machine
// changes and no service program starts. The installation's version is the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <csignal>
#include <filesystem>
#include <string>

#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tools.h"
#include "manager/FormTexts.h"
#include "manager/ServiceInstallUnit.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/RegistryStore.h"
#include "platform/StringTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/DrivenClock.h"
#include "testing/FakeUsers.h"
#include "testing/Processes.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

namespace {

namespace fs = std::filesystem;
using manager::FromQString;
using testing_support::RaisedMessage;

const AnsiString kService = "TaldoDownloadService";
const AnsiString kDefaultPassword = "pQ7rS8tU9vW0xY6";

AnsiString RecordValue(const AnsiString& value) {
    TRegistryEx reg;
    platform::ScopedKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ServiceRegistryKey(kService), KEY_READ, key.out()) != 0 ||
        !reg._ValueExists(key.get(), value))
        return "<none>";
    return reg.ReadString(key.get(), value);
}

AnsiString StoredPassword() {
    AnsiString password;
    return ReadAccountPassword(password) ? password : AnsiString("<none>");
}

class ServiceDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root / "opt/taldo/bin");
        fs::create_directories(root / "run/systemd/system");
        SetProgramPathForTesting(root / ("opt/taldo/bin/" + ProgramExeName(version)));
        users.groups.erase("taldo");  // a fresh machine
        SetUserDatabase(&users);
        SetToolRunner(&tools);
        // The management program's title names its registry key.
        platform::SetApplicationTitle(LoadStr(50024));
        ini = AllUserDataFolder("Norvale") + "/TaldoDownload.INI";
        IniFileEx = new TIniFileEx(ini);
    }
    void TearDown() override {
        delete IniFileEx;
        IniFileEx = nullptr;
        platform::SetApplicationTitle("");
        SetToolRunner(nullptr);
        SetUserDatabase(nullptr);
        SetProgramPathForTesting("");
    }

    // Where the dialog installs the service program from; it exists (a copy of sleep).
    std::string ServiceProgram() {
        const std::string path = root / ("opt/taldo/Service/" + ServiceExeName(version));
        if (!fs::exists(path)) {
            fs::create_directories(fs::path(path).parent_path());
            fs::copy_file("/usr/bin/sleep", path);
        }
        return path;
    }

    // The named account with its password, then a click on "&Installieren ...".
    void InstallAs(TServiceInstallForm& form, const char* user, const char* domain,
                   const char* password, const char* repetition) {
        if (form.SystemKontoCheckBox->isChecked()) form.SystemKontoCheckBox->click();
        form.BenutzernameEdit->setText(user);
        form.DomaeneEdit->setText(domain);
        form.PasswortEdit->setText(password);
        form.PasswortWiederholungEdit->setText(repetition);
        form.InstallServiceButton->click();
    }

    bool Installed() { return IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr); }

    testing_support::TestRoot root;
    const AnsiString version = "V7" + std::to_string(::getpid());
    testing_support::FakeUsers users;
    testing_support::FakeTools tools{&users};
    platform::ScriptedMessageBoxes boxes;
    AnsiString ini;
};

TEST_F(ServiceDialog, OnlyAnAdministratorOpensIt) {
    IniFileEx->Write("Service\\AccountPassword", "alt");
    users.euid = 1000;
    EXPECT_EQ(RaisedMessage([] { TServiceInstallForm form(nullptr); }),
              "Für die Funktion sind Administrator-Rechte erforderlich !");
    EXPECT_EQ(RaisedMessage([] { ExecuteServiceInstallForm(nullptr); }),
              "Für die Funktion sind Administrator-Rechte erforderlich !");
    // Nothing was read or moved.
    EXPECT_TRUE(IniFileEx->ValueExists("Service\\AccountPassword"));
    EXPECT_FALSE(IniFileEx->ValueExists("Service\\AccountName"));
}

TEST_F(ServiceDialog, AFreshMachineProposesTheSystemAccountAndTheDefaults) {
    TServiceInstallForm form(nullptr);
    EXPECT_EQ(FromQString(form.windowTitle()), "Taldo Downloader - Dienst installieren u. starten");
    EXPECT_TRUE(form.SystemKontoCheckBox->isChecked());
    EXPECT_EQ(FromQString(form.BenutzernameEdit->text()), "TerminalService");
    EXPECT_EQ(FromQString(form.DomaeneEdit->text()), "");
    EXPECT_EQ(FromQString(form.PasswortEdit->text()), kDefaultPassword);
    EXPECT_EQ(FromQString(form.PasswortWiederholungEdit->text()), kDefaultPassword);
    EXPECT_EQ(form.PasswortEdit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form.InstallServiceButton->isEnabled());
    EXPECT_TRUE(form.InstallServiceButton->isDefault());
    EXPECT_FALSE(form.DeinstallServiceButton->isEnabled());
    EXPECT_TRUE(form.SystemKontoCheckBox->isEnabled());
    EXPECT_FALSE(form.KontoGroupBox->isEnabled());
    form.SystemKontoCheckBox->click();
    EXPECT_TRUE(form.KontoGroupBox->isEnabled());
    // The settings fill themselves.
    EXPECT_EQ(IniFileEx->ReadString("Service", "AccountName", "<none>"), "TerminalService");
    EXPECT_EQ(StoredPassword(), "<none>");
}

TEST_F(ServiceDialog, TheSystemAccountInstallsWithAnEmptyAccount) {
    TServiceInstallForm form(nullptr);
    form.InstallServiceButton->click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Taldo Downloader - Dienst installieren u. starten");
    EXPECT_EQ(boxes.Boxes()[0].text, "Dienst installiert und gestartet - Ok !");
    EXPECT_TRUE(tools.Lines("/usr/sbin/useradd").empty());
    EXPECT_TRUE(tools.Lines("/usr/sbin/groupadd").empty());
    EXPECT_EQ(RecordValue("ImagePath"), "\"" + ExpectedServiceImagePath() + "\"");
    EXPECT_EQ(RecordValue("ObjectName"), "LocalSystem");
    EXPECT_EQ(RecordValue("DisplayName"), "Taldo Downloader");
    EXPECT_EQ(ServiceIniFileName(), ini);
    EXPECT_EQ(IniFileEx->ReadString("Service", "SystemAccount", ""), "1");
    // The password field is stored also for the system account.
    EXPECT_EQ(StoredPassword(), kDefaultPassword);
    // Not running (systemd here is a fake): it can be installed again.
    EXPECT_TRUE(form.InstallServiceButton->isEnabled());
    EXPECT_FALSE(form.DeinstallServiceButton->isEnabled());
}

TEST_F(ServiceDialog, ANewLocalAccountIsMadeInTheProgramsGroupWithTheRight) {
    TServiceInstallForm form(nullptr);
    InstallAs(form, "TerminalService", "", "geheim $(x)", "geheim $(x)");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Dienst installiert und gestartet - Ok !");
    // The group first, then the account; the password reaches chpasswd on its input alone.
    std::vector<AnsiString> accountTools;
    for (const auto& call : tools.calls) {
        if (call.argv[0] != "/usr/bin/systemctl") accountTools.push_back(call.argv[0]);
        for (const AnsiString& arg : call.argv) EXPECT_EQ(arg.find("geheim"), AnsiString::npos);
    }
    EXPECT_EQ(accountTools, (std::vector<AnsiString>{"/usr/sbin/groupadd", "/usr/sbin/useradd",
                                                     "/usr/sbin/chpasswd", "/usr/sbin/usermod"}));
    EXPECT_EQ(tools.Lines("/usr/sbin/groupadd")[0], "/usr/sbin/groupadd --system taldo");
    EXPECT_EQ(tools.Lines("/usr/sbin/usermod")[0],
              "/usr/sbin/usermod -a -G taldo -- TerminalService");
    for (const auto& call : tools.calls) {
        if (call.argv[0] == "/usr/sbin/chpasswd") {
            EXPECT_EQ(call.input, "TerminalService:geheim $(x)\n");
        }
    }
    EXPECT_EQ(AccountHasRight(".\\TerminalService", "SeServiceLogonRight"), 1);
    EXPECT_EQ(RecordValue("ObjectName"), ".\\TerminalService");
    EXPECT_EQ(IniFileEx->ReadString("Service", "SystemAccount", ""), "0");
    EXPECT_EQ(IniFileEx->ReadString("Service", "AccountName", ""), "TerminalService");
    EXPECT_EQ(StoredPassword(), "geheim $(x)");
}

TEST_F(ServiceDialog, AnExistingLocalAccountGetsThePassword) {
    TServiceInstallForm form(nullptr);
    InstallAs(form, "svc", "", "neu", "neu");
    EXPECT_TRUE(tools.Lines("/usr/sbin/useradd").empty());
    EXPECT_TRUE(tools.Lines("/usr/sbin/groupadd").empty());
    ASSERT_EQ(tools.Lines("/usr/sbin/chpasswd").size(), 1u);
    EXPECT_EQ(AccountHasRight("svc", "SeServiceLogonRight"), 1);
    EXPECT_EQ(RecordValue("ObjectName"), ".\\svc");
}

TEST_F(ServiceDialog, ADomainAccountOnlyGetsTheRight) {
    users.users["DOM\\svc"] = 1500;
    TServiceInstallForm form(nullptr);
    InstallAs(form, "svc", "DOM", "pw", "pw");
    EXPECT_TRUE(tools.Lines("/usr/sbin/useradd").empty());
    EXPECT_TRUE(tools.Lines("/usr/sbin/chpasswd").empty());
    EXPECT_EQ(AccountHasRight("DOM\\svc", "SeServiceLogonRight"), 1);
    // The service host runs no domain accounts: the install itself is refused (1315), shown in
    // the application's exception box, and both buttons stay usable.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].style & 0xF0, unsigned{MB_ICONERROR});
    EXPECT_FALSE(Installed());
    EXPECT_TRUE(form.InstallServiceButton->isEnabled());
    EXPECT_TRUE(form.DeinstallServiceButton->isEnabled());
}

TEST_F(ServiceDialog, AMissingNameOrDifferentPasswordsInstallNothing) {
    TServiceInstallForm form(nullptr);
    InstallAs(form, "", "", "a", "a");
    InstallAs(form, "TerminalService", "", "a", "b");
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Keinen Benutzername für Dienstkonto angegeben");
    EXPECT_EQ(boxes.Boxes()[1].text, "Passwort und Wiederholung stimmen nicht überein");
    EXPECT_TRUE(tools.calls.empty());
    EXPECT_FALSE(Installed());
    EXPECT_EQ(StoredPassword(), "<none>");
    EXPECT_TRUE(form.InstallServiceButton->isEnabled());
    EXPECT_TRUE(form.DeinstallServiceButton->isEnabled());
    EXPECT_TRUE(form.KontoGroupBox->isEnabled());
}

TEST_F(ServiceDialog, AnOldClearTextPasswordMovesIntoTheStoreWhenTheDialogOpens) {
    IniFileEx->Write("Service\\AccountPassword", "vom alten");
    IniFileEx->Write("Service\\AccountName", "svc");
    widget_testing::OnNextModal([](QWidget* w) { w->close(); });
    EXPECT_FALSE(ExecuteServiceInstallForm(nullptr));
    // Closed without an install: the password is kept all the same.
    EXPECT_FALSE(IniFileEx->ValueExists("Service\\AccountPassword"));
    EXPECT_EQ(StoredPassword(), "vom alten");
    TServiceInstallForm again(nullptr);
    EXPECT_FALSE(again.SystemKontoCheckBox->isChecked());  // an account name was set
    EXPECT_EQ(FromQString(again.PasswortEdit->text()), "vom alten");
    EXPECT_EQ(FromQString(again.PasswortWiederholungEdit->text()), "vom alten");
}

TEST_F(ServiceDialog, AStopThatFailsIsShownThenTheProgramIsEndedAndTheServiceRemoved) {
    const std::string program = ServiceProgram();
    TServiceInstallForm form(nullptr);
    form.InstallServiceButton->click();
    ASSERT_TRUE(Installed());
    testing_support::ProgramProcess service;
    service.Start({program, "600"}, root / "service");
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return ProgramFileProcessExists(program, nullptr) != 0; }));
    // A program of the same name elsewhere is another installation's.
    const std::string other = root / ("elsewhere/" + ServiceExeName(version));
    fs::create_directories(fs::path(other).parent_path());
    fs::copy_file("/usr/bin/sleep", other);
    testing_support::ProgramProcess foreign;
    foreign.Start({other, "600"}, root / "foreign");

    tools.failing.push_back({"systemctl stop", 1, 1});
    testing_support::OnDrivenClock([&] { form.DeinstallServiceButtonClick(); });
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].caption, "Taldo Downloader - Dienst beenden u. deinstallieren");
    EXPECT_EQ(shown[1].style & 0xF0, unsigned{MB_ICONERROR});
    EXPECT_EQ(shown[1].text,
              "Dienst konnte nicht ordnungsgemäß beendet werden.\n"
              "systemctl stop TaldoDownloadService.service: Status 1\n"
              "Dienst wird terminiert ...");
    EXPECT_EQ(shown[2].text, "Dienst beendet und deinstalliert - Ok !");
    EXPECT_EQ(service.Wait(10), 128 + SIGKILL);
    EXPECT_EQ(foreign.Wait(0), -1);  // still running
    EXPECT_FALSE(Installed());
    EXPECT_EQ(tools.Lines("/usr/bin/systemctl").back(), "/usr/bin/systemctl daemon-reload");
    EXPECT_TRUE(form.InstallServiceButton->isEnabled());
    EXPECT_FALSE(form.DeinstallServiceButton->isEnabled());
}

}  // namespace
