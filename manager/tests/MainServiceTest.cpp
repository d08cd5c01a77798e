// End to end in a root of its own: the start check against the real service, installed through
// the foundation's service functions from the installation's layout (the folder "Service"
// beside the program's folder) or from elsewhere, running or stopped; the settings page's save
// that the service takes (its signal and its language); local mode polling a simulated
// terminal, and the loader's end when the window closes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QPushButton>
#include <QTabWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/ProgramNames.h"
#include "foundation/Services.h"
#include "foundation/TRegistryEx.h"
#include "loader/ScLoaderThreadUnit.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Clock.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"
#include "platform/ServiceHost.h"
#include "platform/StringTable.h"
#include "testing/ClockDriver.h"
#include "testing/Processes.h"
#include "testing/TerminalSimulator.h"

using widget_testing::MainFormFixture;
using widget_testing::WaitUntil;

namespace {

constexpr const char* kService = "TaldoDownloadService";
constexpr const char* kDevice = "02:00:00:12:AB:CD";  // the simulator's

std::string StartBox(int id) {
    return "Taldo Downloader - Programm starten|" + LoadStr(id);
}

class MainEndToEnd : public MainFormFixture {
  protected:
    void SetUp() override {
        MainFormFixture::SetUp();
        SetTransferFolder();
    }
    void TearDown() override {
        form.reset();
        if (installed) {
            try {
                ServiceStopAndUninstall(kService, 1);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the service stays: " << e.what();
            }
        }
        MainFormFixture::TearDown();
    }

    // The service program at path (a link to the build's).
    static std::string ServiceProgramAt(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::create_symlink(
            platform::JoinPath(platform::ProgramFolder(), "TaldoDownloadServV353"), path);
        return path;
    }
    void Install(const std::string& program) {
        ServiceInstallAndStart(program, kService, "Taldo Downloader", "", "", "");
        installed = true;
    }

    bool installed = false;
};

}  // namespace

TEST_F(MainEndToEnd, TheStartCheckFindsTheRealServiceAsItIsInstalled) {
    if (::geteuid() != 0) GTEST_SKIP() << "installing a service needs root";
    const std::string expected = ServiceProgramAt(root / "opt/taldo/Service/TaldoDownloadServV353");
    AddTerminal(kDevice, 2);  // a polled terminal: the service has work
    TMainForm& f = Make();
    ASSERT_EQ(ExpectedServiceImagePath(), expected);

    f.ProgrammStartTimerTimer();
    EXPECT_EQ(Boxes(), std::vector<std::string>{StartBox(50101)});

    Install(expected);
    f.ProgrammStartTimerTimer();
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_GT(f.LastAliveTime, 0.0);

    ASSERT_TRUE(platform::ControlService(kService, platform::ServiceControl::Stop));
    ASSERT_TRUE(testing_support::WaitUntil(
        [] { return platform::QueryServiceStatus(kService).State == platform::SERVICE_STOPPED; }));
    f.LastAliveTime = 0;
    f.ProgrammStartTimerTimer();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{StartBox(50101), StartBox(50101)}));
    EXPECT_EQ(f.LastAliveTime, 0.0);

    Install(ServiceProgramAt(root / "elsewhere/TaldoDownloadServV353"));
    f.ProgrammStartTimerTimer();
    EXPECT_EQ(Boxes().back(), StartBox(60997));
    EXPECT_EQ(Boxes().size(), 3u);
}

// A service started by hand in the foreground (not installed) counts as running when it is this
// installation's service program; one of another installation does not, and an installed
// service of another version is reported all the same.
TEST_F(MainEndToEnd, TheStartCheckCountsThisInstallationsServiceRunInTheForeground) {
    const std::string own = ServiceProgramAt(root / "opt/taldo/Service/TaldoDownloadServV353");
    const std::string other = root / "other/TaldoDownloadServV353";  // a copy: another file
    std::filesystem::create_directories(root / "other");
    std::filesystem::copy_file(own, other);
    AddTerminal(kDevice, 2);
    TMainForm& f = Make();
    ASSERT_EQ(ExpectedServiceImagePath(), own);
    testing_support::ProgramProcess service;
    auto runInForeground = [&](const std::string& program) {
        service.Start({program}, root / "service");
        return testing_support::WaitUntil([&] {
            const platform::ServiceStatus status = platform::QueryServiceStatus(kService);
            return status.State == platform::SERVICE_RUNNING && status.Pid == service.Pid();
        });
    };
    auto stop = [&] {
        service.Signal(SIGTERM);
        return service.Wait() == platform::ServiceExitOk;
    };
    auto record = [&](const std::string& image) {
        TRegistryEx registry;
        void* key =
            registry._OpenKey("SYSTEM\\CurrentControlSet\\Services\\" + std::string(kService), true,
                              HKEY_LOCAL_MACHINE, 1);
        registry.WriteString(key, "ImagePath", "\"" + image + "\"");
        registry.WriteInteger(key, "Start", 3);
        registry.WriteInteger(key, "Type", 0x10);
        registry.CloseKey(key);
    };
    struct Case {
        const char* what;
        std::string program;  // run in the foreground
        std::string record;   // the installed service's image, "" for none
        std::string box;      // "" when the service counts as running
    };
    const Case cases[] = {
        {"this installation's program", own, "", ""},
        {"this installation's program, installed", own, own, ""},
        {"another installation's program", other, "", StartBox(50101)},
        {"this installation's program, another one installed", own, other, StartBox(60997)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(runInForeground(c.program)) << c.what << service.Errors();
        if (!c.record.empty()) record(c.record);
        const size_t before = Boxes().size();
        f.LastAliveTime = 0;
        f.ProgrammStartTimerTimer();
        const std::vector<std::string> all = Boxes();
        const std::vector<std::string> shown(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(shown,
                  c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box})
            << c.what;
        EXPECT_EQ(f.LastAliveTime > 0.0, c.box.empty()) << c.what;
        ASSERT_TRUE(stop()) << c.what << service.Errors();
        if (!c.record.empty())
            TRegistryEx().DeleteKey("SYSTEM\\CurrentControlSet\\Services\\" + std::string(kService),
                                    HKEY_LOCAL_MACHINE);
    }
    // Stopped: the box again.
    f.LastAliveTime = 0;
    f.ProgrammStartTimerTimer();
    EXPECT_EQ(Boxes().back(), StartBox(50101));
    EXPECT_EQ(f.LastAliveTime, 0.0);
}

// "&Speichern" on the settings page tells the running service: it resets "Service\NewParameter"
// and speaks the language of "Service\Language" from then on (its error rows, here of a row of
// a connection kind it does not poll).
TEST_F(MainEndToEnd, TheServiceTakesTheSavedSettingsAndTheirLanguage) {
    if (::geteuid() != 0) GTEST_SKIP() << "installing a service needs root";
    const char* build = std::getenv("TALDO_TEST_BINARY_DIR");
    ASSERT_NE(build, nullptr);
    platform::InstallLanguageModules(std::string(build) + "/manager");
    platform::LanguagePack().Load(platform::LanguageModuleFolder());
    platform::LanguagePack().SwitchToFileExt("EN");
    struct German {
        ~German() { platform::LanguagePack().SwitchToLocale(platform::kNativeLocale); }
    } german;

    const std::string program = ServiceProgramAt(root / "opt/taldo/Service/TaldoDownloadServV353");
    AddTerminal(kDevice, 4);  // a connection kind the loader refuses at every pass
    TMainForm& f = Make();
    f.ProgrammStartTimerTimer();  // registers the ini file for the service (as root)
    ASSERT_EQ(ServiceIniFileName(), IniFileEx->FileName);
    const size_t startBoxes = Boxes().size();  // the service was not there yet
    RegistryEx->Write(kService, "Service\\NewParameter", 0, HKEY_LOCAL_MACHINE);
    Install(program);

    const std::string log = data + "/PROTOCOL-TaldoDownloadService.CSV";
    auto logHas = [&](const std::string& text) {
        std::ifstream in(log, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str().find(text) != std::string::npos;
    };
    EXPECT_TRUE(WaitUntil([&] { return logHas("Nicht unterstützte Verbindungsart"); }, 60000));
    EXPECT_FALSE(logHas("Connection kind not supported"));

    f.PageControl->setCurrentIndex(kGlobalSettingsPage);
    f.AendernButton->click();
    f.UebernehmenButton->click();
    EXPECT_FALSE(f.UebernehmenButton->isEnabled());
    EXPECT_EQ(IniFileEx->Read("Service\\Language", 0), 0x0009);
    // Set, and reset by the service (about once a second).
    auto newParameter = [&] {
        return RegistryEx->Read(kService, "Service\\NewParameter", -1, HKEY_LOCAL_MACHINE, 1);
    };
    EXPECT_TRUE(WaitUntil([&] { return newParameter() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return logHas("Connection kind not supported"); }, 60000));
    EXPECT_EQ(Boxes().size(), startBoxes) << ::testing::PrintToString(Boxes());
}

TEST_F(MainEndToEnd, LocalModePollsTheTerminalAndClosingEndsTheLoader) {
    testing_support::TerminalOptions options;
    options.folder = root / "terminal";
    std::filesystem::create_directories(options.folder);
    options.deviceId = kDevice;
    testing_support::TerminalSimulator terminal(options);
    const int port = terminal.ListenTcp();
    AddTerminal(kDevice, 2, "", [&](platform::MemTable& row) {
        row.FieldByName("TCPDatenPort").SetAsInteger(port);
    });

    // The loader's pauses pass on a driven clock.
    platform::TestClock clock;
    testing_support::ClockDriverThread driver(clock);
    TMainForm& f = Make({"/RUNLOCAL"});
    std::shared_ptr<ScLoaderThread> loader = f.LoaderThread;
    ASSERT_TRUE(loader);
    EXPECT_TRUE(
        WaitUntil([&] { return !terminal.EventsOf(testing_support::kCmdIdentify).empty(); }));

    boxes->Answer(IDYES);
    EXPECT_TRUE(CloseForm());
    EXPECT_EQ(loader->State(), 2);
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{"Taldo Downloader - Programm schließen|" + LoadStr(50088)});
}
