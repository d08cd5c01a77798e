#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Services.h"
#include "foundation/TRegistryEx.h"
#include "foundation/WindowsSettings.h"
#include "platform/Clock.h"
#include "platform/Locations.h"
#include "platform/RegistryStore.h"
#include "platform/ServiceHost.h"
#include "platform/WinError.h"
#include "testing/FakeUsers.h"
#include "testing/Processes.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RaisedCode;
using testing_support::RaisedMessage;
using testing_support::ReadTextFile;

const AnsiString kTestProgram = TEST_SERVICE_PROGRAM;
const AnsiString kDownloadProgram = DOWNLOAD_SERVICE_PROGRAM;
const AnsiString kTest = "TaldoTestService";
const AnsiString kDownload = "TaldoDownloadService";
constexpr unsigned kNobody = 65534;

// Records what would run and answers with a scripted exit code.
class FakeTools : public TToolRunner {
  public:
    int Run(const std::vector<AnsiString>& argv, const AnsiString&) override {
        AnsiString line;
        for (const AnsiString& a : argv) line += (line.empty() ? "" : " ") + a;
        calls.push_back(line);
        for (const auto& [text, code] : failing)
            if (line.find(text) != AnsiString::npos) return code;
        return 0;
    }
    std::vector<AnsiString> calls;
    std::vector<std::pair<AnsiString, int>> failing;
};

AnsiString RecordValue(const AnsiString& name, const AnsiString& value) {
    TRegistryEx reg;
    platform::ScopedKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ServiceRegistryKey(name), KEY_READ, key.out()) != 0 ||
        !reg._ValueExists(key.get(), value))
        return "<none>";
    unsigned long type = 0, size = 0;
    RegQueryValueEx(key.get(), value, &type, nullptr, &size);
    return type == REG_DWORD ? IntToStr(reg.ReadInteger(key.get(), value))
                             : reg.ReadString(key.get(), value);
}

void PutRecord(const AnsiString& name, const AnsiString& imagePath, int start) {
    TRegistryEx reg;
    platform::ScopedKey key;
    ASSERT_EQ(
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, ServiceRegistryKey(name), KEY_ALL_ACCESS, key.out()), 0);
    reg.WriteString(key.get(), "ImagePath", imagePath);
    reg.WriteInteger(key.get(), "Start", start);
    reg.WriteInteger(key.get(), "Type", 0x10);
}

// Waits until another process has made the condition true.
bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Outputs {
    int startable = -1, running = -1, disabled = -1;
    AnsiString imagePath = "junk";
    int Query(const AnsiString& name) {
        return IsServiceInstalled(name, &startable, &imagePath, &running, &disabled);
    }
};

class ServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        users_.users["svcuser"] = kNobody;
        SetUserDatabase(&users_);
        // The test service may run as another account: it must reach the run folder.
        fs::create_directories(root_ / "run");
        fs::permissions(root_.Path(), fs::perms(0755));
        fs::permissions(root_ / "run", fs::perms(0755));
    }
    void TearDown() override {
        for (const AnsiString& name : {kTest, kDownload})
            if (const int pid = platform::QueryServiceStatus(name).Pid)
                testing_support::KillAndWait(pid);
        SetToolRunner(nullptr);
        SetUserDatabase(nullptr);
    }
    AnsiString Args() { return ReadTextFile(root_ / "run/taldo/TaldoTestService.args"); }

    testing_support::TestRoot root_;
    testing_support::FakeUsers users_;
};

TEST_F(ServicesTest, InstallStartReinstallAndRemoveTheDownloadService) {
    ServiceInstallAndStart(kDownloadProgram, kDownload, "", "", "", "");
    Outputs out;
    EXPECT_EQ(out.Query(kDownload), 1);
    EXPECT_EQ(out.startable, 1);
    EXPECT_EQ(out.running, 1);
    EXPECT_EQ(out.disabled, 0);
    EXPECT_EQ(out.imagePath, kDownloadProgram);
    EXPECT_EQ(RecordValue(kDownload, "ImagePath"), "\"" + kDownloadProgram + "\"");
    EXPECT_EQ(RecordValue(kDownload, "DisplayName"), kDownload);
    EXPECT_EQ(RecordValue(kDownload, "ObjectName"), "LocalSystem");
    EXPECT_EQ(RecordValue(kDownload, "Start"), "2");
    const int first = platform::QueryServiceStatus(kDownload).Pid;

    // Installed over the running one: stopped, removed and started anew.
    ServiceInstallAndStart(kDownloadProgram, kDownload, "Norvale", "", "", "");
    const int second = platform::QueryServiceStatus(kDownload).Pid;
    EXPECT_NE(second, first);
    EXPECT_EQ(RecordValue(kDownload, "DisplayName"), "Norvale");

    ServiceStopAndUninstall(kDownload, 0);
    EXPECT_EQ(out.Query(kDownload), 0);
    EXPECT_EQ(out.startable, 0);
    EXPECT_EQ(out.running, 0);
    EXPECT_EQ(out.disabled, 0);
    EXPECT_EQ(out.imagePath, "");
    EXPECT_EQ(platform::QueryServiceStatus(kDownload).State, platform::SERVICE_STOPPED);
    EXPECT_EQ(RaisedCode([] { ServiceStopAndUninstall(kDownload, 0); }),
              ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServicesTest, AccountAndParametersReachRecordAndProgramButNoPassword) {
    // It ran as root before: its run files are root's until it is installed for the account.
    ServiceInstallAndStart(kTestProgram, kTest, "", "", "", "");
    ServiceInstallAndStart(kTestProgram, kTest, "", "svcuser", "geheim", "/X");
    EXPECT_EQ(RecordValue(kTest, "ObjectName"), ".\\svcuser");
    EXPECT_EQ(RecordValue(kTest, "ImagePath"), "\"" + kTestProgram + "\" /X");
    // Runs under the account's user id and gets /X.
    EXPECT_EQ(Args(), "/X\nuid=" + std::to_string(kNobody) + "\n");
    Outputs out;
    ASSERT_EQ(out.Query(kTest), 1);
    EXPECT_EQ(out.imagePath, kTestProgram);
    EXPECT_EQ(out.running, 1);
    for (const auto& entry : fs::recursive_directory_iterator(root_.Path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(ReadTextFile(entry.path()).find("geheim"), std::string::npos) << entry.path();
    }
}

TEST_F(ServicesTest, EmptyAccountRunsAsRootWithoutPassword) {
    ServiceInstallAndStart(kTestProgram, kTest, "Test", "", "geheim", "");
    EXPECT_EQ(Args(), "\nuid=0\n");
    EXPECT_EQ(RecordValue(kTest, "ObjectName"), "LocalSystem");
    EXPECT_EQ(RecordValue(kTest, "ImagePath"), "\"" + kTestProgram + "\"");
}

TEST_F(ServicesTest, BadInputIsRefusedBeforeAnythingIsWritten) {
    EXPECT_EQ(RaisedMessage([] { ServiceInstallAndStart(kTestProgram, "", "", "", "", ""); }),
              "Kein Dienstname angegeben");
    const struct {
        AnsiString image, name, display, account, parameters;
        unsigned long code;
    } cases[] = {
        {kTestProgram, "Bad\nName", "", "", "", ERROR_INVALID_NAME},
        {kTestProgram, "a/b", "", "", "", ERROR_INVALID_NAME},
        {kTestProgram, kTest, "Line\rbreak", "", "", ERROR_INVALID_NAME},
        {kTestProgram, kTest, "", "", "/X\n/Y", ERROR_INVALID_NAME},
        {kTestProgram + "\t", kTest, "", "", "", ERROR_INVALID_NAME},
        {"relative/Svc", kTest, "", "", "", ERROR_INVALID_NAME},
        {kTestProgram, kTest, "", "nosuchuser", "", ERROR_NO_SUCH_USER},
        {kTestProgram, kTest, "", "DOM\\svcuser", "", ERROR_INVALID_ACCOUNT_NAME},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RaisedCode([&] {
                      ServiceInstallAndStart(c.image, c.name, c.display, c.account, "",
                                             c.parameters);
                  }),
                  c.code)
            << c.name << " " << c.display << " " << c.parameters;
    users_.euid = 1000;
    EXPECT_EQ(RaisedCode([] { ServiceInstallAndStart(kTestProgram, kTest, "", "", "", ""); }),
              ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(root_ / "etc/taldo-registry") &&
                 IsServiceInstalled(kTest, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(fs::exists(root_ / "run/taldo/TaldoTestService.state"));
}

TEST_F(ServicesTest, ServiceThatNeverStopsTimesOutAndStaysInstalled) {
    ServiceInstallAndStart(kTestProgram, kTest, "", "", "", "/NOSTOP");
    platform::TestClock clock;
    std::thread advance([&] {
        clock.WaitForSleepers(1);
        clock.Advance(10001);
    });
    EXPECT_EQ(RaisedMessage([] { ServiceStopAndUninstall(kTest, 1); }),
              "Timeout beim Beenden des Dienstes");
    advance.join();
    // The refused stop leaves it running.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(root_ / "run/taldo/TaldoTestService.refused"); }));
    ASSERT_TRUE(WaitFor(
        [] { return platform::QueryServiceStatus(kTest).State == platform::SERVICE_RUNNING; }));
    Outputs out;
    EXPECT_EQ(out.Query(kTest), 1);
    EXPECT_EQ(out.running, 1);
}

TEST_F(ServicesTest, KilledServiceIsNotRunningAndIsRemovedAtOnce) {
    ServiceInstallAndStart(kTestProgram, kTest, "", "", "", "");
    testing_support::KillAndWait(platform::QueryServiceStatus(kTest).Pid);
    Outputs out;
    EXPECT_EQ(out.Query(kTest), 1);
    EXPECT_EQ(out.running, 0);
    platform::TestClock clock;  // a wait would never end: the clock does not move
    ServiceStopAndUninstall(kTest, 0);
    EXPECT_EQ(out.Query(kTest), 0);
}

TEST_F(ServicesTest, AServiceThatTheInstallStepRegisteredIsSeenStoppedAndRemoved) {
    // The install step runs the program's "/INSTALL": a unit and no record.
    auto run = [&](const std::vector<std::string>& argv, const std::string& log) {
        testing_support::ProgramProcess p;
        p.Start(argv, root_ / log);
        return p.Wait();
    };
    ASSERT_EQ(run({kDownloadProgram, "/INSTALL", "/SILENT"}, "install"), 0);
    ASSERT_EQ(run({kDownloadProgram, "/DETACH"}, "start"), 0);
    Outputs out;
    EXPECT_EQ(out.Query(kDownload), 1);
    EXPECT_EQ(out.imagePath, kDownloadProgram);
    EXPECT_EQ(out.running, 1);

    ServiceStopAndUninstall(kDownload, 0);
    EXPECT_EQ(out.Query(kDownload), 0);
    EXPECT_EQ(platform::QueryServiceStatus(kDownload).State, platform::SERVICE_STOPPED);
    EXPECT_FALSE(fs::exists(platform::ServiceUnitPath(kDownload)));
}

TEST_F(ServicesTest, QueryOfRecords) {
    Outputs out;
    EXPECT_EQ(out.Query("Missing"), 0);
    EXPECT_EQ(out.startable, 0);
    EXPECT_EQ(out.running, 0);
    EXPECT_EQ(out.disabled, 0);
    EXPECT_EQ(out.imagePath, "");

    PutRecord("Off", "\"/opt/Svc\"", 4);
    EXPECT_EQ(out.Query("Off"), 1);
    EXPECT_EQ(out.startable, 0);
    EXPECT_EQ(out.disabled, 4);
    EXPECT_EQ(out.running, 0);

    PutRecord("Blank", "\"/A B/Svc\" /X", 3);
    EXPECT_EQ(out.Query("Blank"), 1);
    EXPECT_EQ(out.imagePath, "/A B/Svc");
    EXPECT_EQ(out.startable, 1);
    EXPECT_EQ(out.disabled, 0);

    PutRecord("Bare", "/A/Svc /X", 2);
    EXPECT_EQ(out.Query("Bare"), 1);
    EXPECT_EQ(out.imagePath, "/A/Svc /X");
}

class SystemdServicesTest : public ServicesTest {
  protected:
    void SetUp() override {
        ServicesTest::SetUp();
        fs::create_directories(root_ / "run/systemd/system");
        SetToolRunner(&tools_);
    }
    FakeTools tools_;
};

TEST_F(SystemdServicesTest, UnitCommandsAndStartTypes) {
    ServiceInstallAndStart(kTestProgram, kTest, "Taldo Test", "svcuser", "geheim", "/X");
    const AnsiString unit = ReadTextFile(root_ / "etc/systemd/system/TaldoTestService.service");
    EXPECT_NE(unit.find("ExecStart=\"" + kTestProgram + "\" /X\n"), AnsiString::npos) << unit;
    EXPECT_NE(unit.find("User=svcuser\n"), AnsiString::npos) << unit;
    EXPECT_NE(unit.find("Description=Taldo Test\n"), AnsiString::npos) << unit;
    EXPECT_EQ(unit.find("geheim"), AnsiString::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "etc/systemd/system"),
                            fs::directory_iterator()),
              1);
    EXPECT_EQ(tools_.calls,
              (std::vector<AnsiString>{"/usr/bin/systemctl daemon-reload",
                                       "/usr/bin/systemctl enable TaldoTestService.service",
                                       "/usr/bin/systemctl start TaldoTestService.service"}));

    Outputs out;
    EXPECT_EQ(out.Query(kTest), 1);
    EXPECT_EQ(out.startable, 1);
    EXPECT_EQ(out.disabled, 0);
    tools_.failing = {{"is-enabled", 1}};
    EXPECT_EQ(out.Query(kTest), 1);
    EXPECT_EQ(out.startable, 1);
    EXPECT_EQ(out.disabled, 0);
    const auto unitPath = root_ / "etc/systemd/system/TaldoTestService.service";
    fs::remove(unitPath);
    fs::create_symlink("/dev/null", unitPath);
    EXPECT_EQ(out.Query(kTest), 1);
    EXPECT_EQ(out.startable, 0);
    EXPECT_EQ(out.disabled, 4);
    fs::remove(unitPath);

    tools_.failing.clear();
    tools_.calls.clear();
    ServiceStopAndUninstall(kTest, 0);
    EXPECT_EQ(tools_.calls,
              (std::vector<AnsiString>{"/usr/bin/systemctl stop TaldoTestService.service",
                                       "/usr/bin/systemctl disable TaldoTestService.service",
                                       "/usr/bin/systemctl daemon-reload"}));
    EXPECT_EQ(out.Query(kTest), 0);
}

TEST_F(SystemdServicesTest, FailingSystemctlRaises) {
    tools_.failing = {{"start", 5}};
    EXPECT_EQ(RaisedMessage([] { ServiceInstallAndStart(kTestProgram, kTest, "", "", "", ""); }),
              "systemctl start TaldoTestService.service: Status 5");
}

TEST_F(SystemdServicesTest, DriversAreRegisteredLoadedAndRemoved) {
    const AnsiString root = platform::RootPath();
    InstallWindowsNTDriver("taldousb.ko", "Taldo USB", "Extended Base");
    EXPECT_TRUE(tools_.calls.empty());  // registered, not loaded
    EXPECT_EQ(ReadTextFile(root_ / "etc/modules-load.d/taldousb.conf"), "taldousb\n");
    EXPECT_EQ(RecordValue("taldousb", "Type"), "1");
    EXPECT_EQ(RecordValue("taldousb", "Group"), "Extended Base");
    EXPECT_EQ(IsWindowsNTDriverInstalled("taldousb.ko"), 1);
    EXPECT_EQ(IsWindowsNTDriverInstalled("other.ko"), 0);

    InstallWindowsNTDriver("taldousb.ko", "Taldo USB", "");
    EXPECT_EQ(tools_.calls, std::vector<AnsiString>{"/usr/sbin/modprobe -d " + root + " taldousb"});
    tools_.failing = {{"modprobe", 1}};
    EXPECT_EQ(RaisedMessage([] { InstallWindowsNTDriver("taldousb.ko", "", ""); }),
              "modprobe -d " + root + " taldousb: Status 1");
    fs::create_directories(root_ / "sys/module/taldousb");  // already loaded
    tools_.calls.clear();
    InstallWindowsNTDriver("taldousb.ko", "", "");
    EXPECT_TRUE(tools_.calls.empty());

    EXPECT_EQ(DeinstallWindowsNTDriver("taldousb.ko"), 1);
    EXPECT_FALSE(fs::exists(root_ / "etc/modules-load.d/taldousb.conf"));
    EXPECT_EQ(IsWindowsNTDriverInstalled("taldousb.ko"), 0);
    EXPECT_EQ(DeinstallWindowsNTDriver("taldousb.ko"), 1);
    users_.euid = 1000;
    EXPECT_EQ(DeinstallWindowsNTDriver("taldousb.ko"), 0);
}

TEST_F(SystemdServicesTest, DriverImageInstallsAndLoadsUnderItsFileName) {
    tools_.failing.clear();
    ServiceInstallAndStart("/lib/modules/x/taldousb.KO", "", "", "", "", "");
    EXPECT_EQ(IsWindowsNTDriverInstalled("taldousb.ko"), 1);
    EXPECT_EQ(tools_.calls.size(), 1u);
    ServiceStopAndUninstall("taldousb", 0);
    EXPECT_EQ(IsWindowsNTDriverInstalled("taldousb.ko"), 0);
}

}  // namespace
