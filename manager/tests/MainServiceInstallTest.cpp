// "&Dienst installieren u. starten..." of the main window end to end, as root in a test root
// without systemd: the dialog installs and starts the real download service under the system
// account, the window (service mode) then receives its messages and its tray icon shows it
// alive; "&Deinstallieren ..." stops and removes it and the icon falls to silent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPushButton>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/Services.h"
#include "manager/ServiceInstallUnit.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Clock.h"
#include "platform/Locations.h"
#include "platform/ServiceHost.h"
#include "testing/Processes.h"

using widget_testing::MainFormFixture;
using widget_testing::WaitUntil;

namespace {

namespace fs = std::filesystem;

const AnsiString kService = "TaldoDownloadService";

class MainServiceInstall : public MainFormFixture {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installs a service: root only";
        MainFormFixture::SetUp();
        // The service program of this version where the window expects it: "Service" beside
        // the program's folder.
        fs::create_directories(root / "opt/taldo/Service");
        fs::copy_file(platform::JoinPath(platform::ProgramFolder(), "TaldoDownloadServV353"),
                      root / "opt/taldo/Service/TaldoDownloadServV353");
        ASSERT_EQ(ExpectedServiceImagePath(), root / "opt/taldo/Service/TaldoDownloadServV353");
    }
    void TearDown() override {
        if (::geteuid() == 0)
            if (const int pid = platform::QueryServiceStatus(kService).Pid)
                testing_support::KillAndWait(pid);
        MainFormFixture::TearDown();
    }

    // Runs the window's menu item; act works in the dialog, then it closes.
    void RunDialog(const std::function<void(TServiceInstallForm&)>& act) {
        widget_testing::OnNextModal([act](QWidget* w) {
            auto* dialog = dynamic_cast<TServiceInstallForm*>(w);
            ASSERT_NE(dialog, nullptr);
            act(*dialog);
            w->close();
        });
        form->Servicedeinstallieren1->trigger();
    }
};

}  // namespace

TEST_F(MainServiceInstall, TheDialogInstallsTheServiceWhoseMessagesReachTheWindow) {
    TMainForm& f = Make();
    f.RefreshTimer->stop();  // the test looks at the icon itself
    ASSERT_TRUE(f.ClientThread);
    EXPECT_EQ(f.TrayImageIndex, 0);

    RunDialog([](TServiceInstallForm& dialog) { dialog.InstallServiceButton->click(); });
    ASSERT_EQ(Boxes(), std::vector<std::string>{"Taldo Downloader - Dienst installieren u. "
                                                "starten|Dienst installiert und gestartet - Ok !"});
    EXPECT_EQ(f.TrayImageIndex, 2);  // running: alive at once
    const TDateTime installed = f.LastAliveTime;
    EXPECT_GT(installed, 0.0);
    // The service's signs of life come through the pipe made anew for its account.
    ASSERT_TRUE(WaitUntil([&] { return f.LastAliveTime > installed; }, 30000));
    f.RefreshTimerTimer();
    EXPECT_EQ(f.TrayImageIndex, 2);

    bool onlyInstall = false;
    RunDialog([&](TServiceInstallForm& dialog) {
        dialog.DeinstallServiceButton->click();
        onlyInstall =
            dialog.InstallServiceButton->isEnabled() && !dialog.DeinstallServiceButton->isEnabled();
    });
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1],
              "Taldo Downloader - Dienst beenden u. deinstallieren|"
              "Dienst beendet und deinstalliert - Ok !");
    EXPECT_TRUE(onlyInstall);
    EXPECT_EQ(f.LastAliveTime, 0.0);
    EXPECT_EQ(f.TrayImageIndex, 0);
    EXPECT_FALSE(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr));
}
