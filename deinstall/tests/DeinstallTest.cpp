// The deinstall utility as a process in a test root, installed beside the management program
// (root/opt/taldo) with the service program in root/opt/taldo/Service. The installed version is
// one of this test's own, so only the stand-ins that the test started carry its program names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Processes.h"
#include "foundation/ProgramNames.h"
#include "foundation/Services.h"
#include "foundation/TRegistryEx.h"
#include "foundation/WindowsSettings.h"
#include "platform/IniFile.h"
#include "platform/RegistryStore.h"
#include "platform/ServiceHost.h"
#include "testing/Processes.h"
#include "testing/TestRoot.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProgramProcess;
using testing_support::ReadTextFile;
using testing_support::TestRoot;
using testing_support::WriteTextFile;

const std::string kUtility = SETUP_UTILITY_PROGRAM;
const std::string kServiceProgram = DOWNLOAD_SERVICE_PROGRAM;
const AnsiString kService = "TaldoDownloadService";
const char* const kNobody = "65534";

std::vector<std::string> AsNobody(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/setpriv", std::string("--reuid=") + kNobody,
                               std::string("--regid=") + kNobody, "--clear-groups"});
    return argv;
}

bool Running(ProgramProcess& p) {
    return p.Pid() > 0 && ::waitpid(p.Pid(), nullptr, WNOHANG) == 0;
}

// Runs body with the environment pointed at another test root (as TestRoot points it).
void InRoot(const TestRoot& root, const std::function<void()>& body) {
    const char* const vars[3] = {"TALDO_ROOT", "XDG_CONFIG_HOME", "TMPDIR"};
    const std::string values[3] = {root.Path(), root / "home/.config", root / "tmp"};
    std::string saved[3];
    for (int i = 0; i < 3; ++i) {
        const char* value = std::getenv(vars[i]);
        saved[i] = value ? value : "";
        ::setenv(vars[i], values[i].c_str(), 1);
    }
    try {
        body();
    } catch (...) {
        for (int i = 0; i < 3; ++i) ::setenv(vars[i], saved[i].c_str(), 1);
        throw;
    }
    for (int i = 0; i < 3; ++i) ::setenv(vars[i], saved[i].c_str(), 1);
}

class Deinstall : public ::testing::Test {
  protected:
    void SetUp() override {
        // Reached by a utility that runs as another user.
        fs::permissions(root_.Path(), fs::perms(0755));
    }
    void TearDown() override {
        for (const TestRoot* root : {&root_, &other_})
            InRoot(*root, [] {
                if (const int pid = platform::QueryServiceStatus(kService).Pid)
                    testing_support::KillAndWait(pid);
            });
    }
    static std::string Norvale(const TestRoot& root) { return root / "var/lib/Norvale"; }
    std::string Norvale() const { return Norvale(root_); }
    static void RecordVersion(const TestRoot& root, const AnsiString& v) {
        WriteTextFile(Norvale(root) + "/CurrentVersion.INI", "[Version]\nCurrent=" + v + "\n");
    }
    void RecordVersion(const AnsiString& v) { RecordVersion(root_, v); }
    // A copy of a program under a name of its own, in a folder of a test root.
    static std::string Copy(const std::string& from, const TestRoot& root,
                            const std::string& relative) {
        const std::string to = root / relative;
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        ::chmod(to.c_str(), 0755);
        return to;
    }
    std::string Copy(const std::string& from, const std::string& relative) {
        return Copy(from, root_, relative);
    }
    // The installation's programs of the test's version in a root.
    std::string ServiceProgram(const TestRoot& root) const {
        return root / ("opt/taldo/Service/" + ServiceExeName(version_));
    }
    std::string ManagementProgram(const TestRoot& root) const {
        return root / ("opt/taldo/bin/" + ProgramExeName(version_));
    }
    // Installs the service program in a root and starts it as the service of that root.
    int InstallService(const TestRoot& root) {
        int pid = 0;
        InRoot(root, [&] {
            ServiceInstallAndStart(
                Copy(kServiceProgram, root, "opt/taldo/Service/" + ServiceExeName(version_)),
                kService, "", "", "", "");
            pid = platform::QueryServiceStatus(kService).Pid;
        });
        return pid;
    }
    // Runs the utility, installed beside the management program, to its end; its exit code.
    int Run(const std::vector<std::string>& arguments, bool asNobody = false) {
        std::vector<std::string> argv{Copy(kUtility, "opt/taldo/bin/TaldoDownloadSetupUtility")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        utility_.Start(asNobody ? AsNobody(argv) : argv,
                       root_ / ("utility" + std::to_string(++runs_)));
        return utility_.Wait(60);
    }
    std::set<std::string> Files(const std::string& folder) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
        return names;
    }

    // A second root beside the first (not in its temporary folder); the environment points at
    // root_.
    struct Temporary {
        bool had = std::getenv("TMPDIR") != nullptr;
        std::string folder = had ? std::getenv("TMPDIR") : "";
        bool Restore() const {
            had ? ::setenv("TMPDIR", folder.c_str(), 1) : ::unsetenv("TMPDIR");
            return true;
        }
    };
    Temporary temporary_;
    TestRoot other_;
    const bool restored_ = temporary_.Restore();
    TestRoot root_;
    const AnsiString version_ = "V7" + std::to_string(::getpid());
    ProgramProcess utility_;
    int runs_ = 0;
};

TEST_F(Deinstall, WithoutTheSwitchOnlyTheTextAndNothingTouched) {
    RecordVersion(version_);
    ProgramProcess manager;
    manager.Start({Copy("/bin/sleep", "opt/taldo/bin/" + ProgramExeName(version_)), "1000"},
                  root_ / "manager");
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"/x"}, {"DEINSTALL"}, {"/DEINSTALLX", "-deinstall"}}) {
        EXPECT_EQ(Run(arguments), 0);
        EXPECT_EQ(utility_.Errors(), "TaldoDownloadSetupUtility: Only for internal use !\n");
        EXPECT_EQ(utility_.Output(), "");
    }
    EXPECT_TRUE(Running(manager));
    EXPECT_EQ(Files(Norvale()), std::set<std::string>{"CurrentVersion.INI"});
}

TEST_F(Deinstall, NoRecordedVersionRemovesNothingAndSaysSoWithTheServiceOfThisRoot) {
    const std::string noVersion =
        "TaldoDownloadSetupUtility: Keine installierte Version vermerkt (" + Norvale() +
        "/CurrentVersion.INI): nichts entfernt\n";
    EXPECT_EQ(Run({"/x", "/deinstall"}), 0);
    EXPECT_EQ(utility_.Errors(), noVersion);
    TIniFile versionFile(Norvale() + "/CurrentVersion.INI");
    EXPECT_TRUE(versionFile.ValueExists("Version", "Current"));
    EXPECT_EQ(versionFile.ReadString("Version", "Current", "x"), "");
    EXPECT_NE(ReadTextFile(Norvale() + "/PROTOCOL-TaldoDownloadService.CSV")
                  .find("Keine installierte Version vermerkt"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / "run"));

    // The version file that the utility made: a service of this root, registered and running,
    // is reported and stays.
    const int pid = InstallService(root_);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Run({"/DEINSTALL"}), 0);
    EXPECT_EQ(utility_.Errors(),
              noVersion +
                  "TaldoDownloadSetupUtility: Der Dienst 'TaldoDownloadService' ist "
                  "installiert\nTaldoDownloadSetupUtility: Der Dienst "
                  "'TaldoDownloadService' läuft (Prozess " +
                  std::to_string(pid) + ")\n");
    EXPECT_EQ(platform::QueryServiceStatus(kService).Pid, pid);
    EXPECT_EQ(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(Deinstall, ARecordedVersionWithNothingOfItLeftIsNoReport) {
    RecordVersion(version_);
    EXPECT_EQ(Run({"/DEINSTALL"}), 0);
    EXPECT_EQ(utility_.Errors(), "");
    EXPECT_FALSE(fs::exists(Norvale() + "/PROTOCOL-TaldoDownloadService.CSV"));
}

TEST_F(Deinstall, InOneOfTwoRootsOnlyThatRootsInstallationEnds) {
    // Two installations of one version, each below a root of its own with its own program
    // files: the service runs, the management program is open.
    const TestRoot* const roots[2] = {&root_, &other_};
    int services[2] = {};
    ProgramProcess managers[2];
    for (int i = 0; i < 2; ++i) {
        RecordVersion(*roots[i], version_);
        services[i] = InstallService(*roots[i]);
        ASSERT_GT(services[i], 0);
        managers[i].Start(
            {Copy("/bin/sleep", *roots[i], "opt/taldo/bin/" + ProgramExeName(version_)), "1000"},
            *roots[i] / "manager");
    }
    ASSERT_NE(services[0], services[1]);

    EXPECT_EQ(Run({"/DEINSTALL"}), 0);
    EXPECT_EQ(utility_.Errors(), "");
    EXPECT_EQ(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(platform::QueryServiceStatus(kService).State, platform::SERVICE_STOPPED);
    EXPECT_EQ(ProgramFileProcessExists(ServiceProgram(root_), nullptr), 0);
    EXPECT_EQ(managers[0].Wait(), 128 + SIGKILL);

    // The other root's installation runs on, and its state file says so.
    EXPECT_TRUE(Running(managers[1]));
    InRoot(other_, [&] {
        EXPECT_EQ(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(platform::QueryServiceStatus(kService).State, platform::SERVICE_RUNNING);
        EXPECT_EQ(ReadTextFile(other_ / "run/taldo/TaldoDownloadService.state"),
                  "State=running\nPid=" + std::to_string(services[1]) + "\n");
    });
    EXPECT_EQ(::kill(services[1], 0), 0);
}

TEST_F(Deinstall, ProgramsOfTheVersionsNamesElsewhereAreNotThisInstallations) {
    RecordVersion(version_);
    const AnsiString serviceExe = ServiceExeName(version_), programExe = ProgramExeName(version_);
    ASSERT_GT(InstallService(root_), 0);
    // The installation's management program; programs of the same names elsewhere (another
    // folder, a service program outside the host, links to other programs).
    ProgramProcess manager, secondManager, strayService, otherManager, otherService;
    manager.Start({Copy("/bin/sleep", "opt/taldo/bin/" + programExe), "1000"}, root_ / "manager");
    secondManager.Start({Copy("/bin/sleep", "home/" + programExe), "1000"}, root_ / "second");
    strayService.Start({Copy("/bin/sleep", "opt/stray/" + serviceExe), "1000"}, root_ / "stray");
    fs::create_directories(root_ / "other");
    fs::create_symlink("/bin/sleep", root_ / ("other/" + programExe));
    fs::create_symlink("/bin/sleep", root_ / ("other/" + serviceExe));
    otherManager.Start({root_ / ("other/" + programExe), "1000"}, root_ / "otherManager");
    otherService.Start({root_ / ("other/" + serviceExe), "1000"}, root_ / "otherService");

    EXPECT_EQ(Run({"/DEINSTALL"}), 0);
    EXPECT_EQ(utility_.Errors(), "");
    EXPECT_EQ(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(platform::QueryServiceStatus(kService).State, platform::SERVICE_STOPPED);
    EXPECT_EQ(manager.Wait(), 128 + SIGKILL);
    for (ProgramProcess* p : {&secondManager, &strayService, &otherManager, &otherService})
        EXPECT_TRUE(Running(*p));
    // The service's own rows only.
    EXPECT_EQ(ReadTextFile(Norvale() + "/PROTOCOL-TaldoDownloadService.CSV").find("weiterhin"),
              std::string::npos);
}

TEST_F(Deinstall, WhatACallerWithoutRootCannotStopOrEndIsReported) {
    RecordVersion(version_);
    fs::permissions(Norvale(), fs::perms(0777));  // the log may be written
    const std::string service = Copy("/bin/sleep", "opt/taldo/Service/" + ServiceExeName(version_));
    const std::string program = Copy("/bin/sleep", "opt/taldo/bin/" + ProgramExeName(version_));
    {
        // A registered service whose program runs outside the host.
        TRegistryEx registry;
        platform::ScopedKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, ServiceRegistryKey(kService), KEY_ALL_ACCESS,
                                 key.out()),
                  0);
        registry.WriteString(key.get(), "ImagePath", "\"" + service + "\"");
        registry.WriteInteger(key.get(), "Start", 2);
        registry.WriteInteger(key.get(), "Type", 0x10);
    }
    ASSERT_EQ(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr), 1);
    ProgramProcess manager, serviceProcess;
    manager.Start(AsNobody({program, "1000"}), root_ / "manager");
    serviceProcess.Start(AsNobody({service, "1000"}), root_ / "service");
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        return ProgramFileProcessExists(program, nullptr) == 1 &&
               ProgramFileProcessExists(service, nullptr) == 1;
    }));

    EXPECT_EQ(Run({"/DEINSTALL"}, true), 0);
    const std::string errors = utility_.Errors();
    for (const std::string& text :
         std::vector<std::string>{"Der Dienst 'TaldoDownloadService' ist weiterhin installiert: ",
                                  "Das Programm '" + service + "' läuft weiterhin (Prozess " +
                                      std::to_string(serviceProcess.Pid()) + ")",
                                  "Das Programm '" + program + "' läuft weiterhin (Prozess " +
                                      std::to_string(manager.Pid()) + ")"}) {
        EXPECT_NE(errors.find(text), std::string::npos) << text << "\n" << errors;
        EXPECT_NE(
            ReadTextFile(Norvale() + "/PROTOCOL-TaldoDownloadService.CSV").find(text.substr(0, 40)),
            std::string::npos)
            << text;
    }
    EXPECT_TRUE(Running(manager));
    EXPECT_TRUE(Running(serviceProcess));
    EXPECT_EQ(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr), 1);
}

}  // namespace
