// The service dialog end to end, as root in a test root without systemd: it installs and starts
// the real download service under the system account (a copy of the service program under the
// test's own version, beside the management program's folder), and "&Deinstallieren ..." stops
// and removes it. The user database and the tool runner are the system's; no account is made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/TIniFileEx.h"
#include "foundation/Tools.h"
#include "manager/ServiceInstallUnit.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/ServiceHost.h"
#include "platform/StringTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/Processes.h"
#include "testing/TestRoot.h"

namespace {

namespace fs = std::filesystem;

const std::string kServiceProgram = DOWNLOAD_SERVICE_PROGRAM;
const AnsiString kService = "TaldoDownloadService";

class ServiceInstallEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installs a service: root only";
        fs::create_directories(root / "opt/taldo/bin");
        fs::create_directories(root / "opt/taldo/Service");
        program = root / ("opt/taldo/Service/" + ServiceExeName(version));
        fs::copy_file(kServiceProgram, program);
        SetProgramPathForTesting(root / ("opt/taldo/bin/" + ProgramExeName(version)));
        platform::SetApplicationTitle(LoadStr(50024));
        IniFileEx = new TIniFileEx(AllUserDataFolder("Norvale") + "/TaldoDownload.INI");
    }
    void TearDown() override {
        if (const int pid = platform::QueryServiceStatus(kService).Pid)
            testing_support::KillAndWait(pid);
        delete IniFileEx;
        IniFileEx = nullptr;
        platform::SetApplicationTitle("");
        SetProgramPathForTesting("");
    }

    // Runs the dialog as the main window's menu item does; act works in it, then it closes.
    bool RunDialog(const std::function<void(TServiceInstallForm&)>& act) {
        widget_testing::OnNextModal([act](QWidget* w) {
            auto* form = dynamic_cast<TServiceInstallForm*>(w);
            if (form) act(*form);
            w->close();
        });
        return ExecuteServiceInstallForm(nullptr);
    }

    testing_support::TestRoot root;
    const AnsiString version = "V7" + std::to_string(::getpid());
    std::string program;
    platform::ScriptedMessageBoxes boxes;
};

TEST_F(ServiceInstallEndToEnd, InstallsStartsStopsAndRemovesTheRealService) {
    bool onlyDeinstall = false;
    EXPECT_TRUE(RunDialog([&](TServiceInstallForm& form) {
        EXPECT_TRUE(form.SystemKontoCheckBox->isChecked());
        form.InstallServiceButton->click();
        onlyDeinstall = !form.InstallServiceButton->isEnabled() &&
                        form.DeinstallServiceButton->isEnabled() &&
                        !form.SystemKontoCheckBox->isEnabled() && !form.KontoGroupBox->isEnabled();
    }));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Dienst installiert und gestartet - Ok !");
    EXPECT_TRUE(onlyDeinstall);
    EXPECT_EQ(ServiceIniFileName(), IniFileEx->FileName);
    unsigned long pid = 0;
    ASSERT_TRUE(ProgramFileProcessExists(program, &pid));
    EXPECT_EQ(static_cast<int>(pid), platform::QueryServiceStatus(kService).Pid);

    // Opened again, the dialog sees its service running.
    bool deinstalled = false;
    EXPECT_FALSE(RunDialog([&](TServiceInstallForm& form) {
        EXPECT_FALSE(form.InstallServiceButton->isEnabled());
        form.DeinstallServiceButton->click();
        deinstalled =
            form.InstallServiceButton->isEnabled() && !form.DeinstallServiceButton->isEnabled();
    }));
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[1].text, "Dienst beendet und deinstalliert - Ok !");
    EXPECT_TRUE(deinstalled);
    EXPECT_FALSE(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(ProgramFileProcessExists(program, nullptr));
}

}  // namespace
