// The deinstall utility as a process in a test root. The installed version is one of this test's
// own, so only the stand-ins that the test started carry its program names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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
using testing_support::WriteTextFile;

const std::string kUtility = SETUP_UTILITY_PROGRAM;
const std::string kServiceProgram = DOWNLOAD_SERVICE_PROGRAM;
const AnsiString kService = "TaldoDownloadService";
const char* const kNobody = "65534";
// The version file and the lock file beside it.
const std::set<std::string> kVersionFiles{"CurrentVersion.INI", "CurrentVersion.INI.lock"};

std::vector<std::string> AsNobody(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/setpriv", std::string("--reuid=") + kNobody,
                               std::string("--regid=") + kNobody, "--clear-groups"});
    return argv;
}

bool Running(ProgramProcess& p) {
    return p.Pid() > 0 && ::waitpid(p.Pid(), nullptr, WNOHANG) == 0;
}

class Deinstall : public ::testing::Test {
  protected:
    void SetUp() override {
        // Reached by a utility that runs as another user.
        fs::permissions(root_.Path(), fs::perms(0755));
    }
    void TearDown() override {
        if (const int pid = platform::QueryServiceStatus(kService).Pid) ::kill(pid, SIGKILL);
    }
    std::string Norvale() const { return root_ / "var/lib/Norvale"; }
    void RecordVersion(const AnsiString& v) {
        WriteTextFile(Norvale() + "/CurrentVersion.INI", "[Version]\nCurrent=" + v + "\n");
    }
    // A copy of a program under a name of its own, in a folder of the test root.
    std::string Copy(const std::string& from, const std::string& relative) {
        const std::string to = root_ / relative;
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        ::chmod(to.c_str(), 0755);
        return to;
    }
    // Runs the utility to its end; its exit code.
    int Run(const std::vector<std::string>& arguments, bool asNobody = false) {
        std::vector<std::string> argv{kUtility};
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

    testing_support::TestRoot root_;
    const AnsiString version_ = "V7" + std::to_string(::getpid());
    ProgramProcess utility_;
    int runs_ = 0;
};

TEST_F(Deinstall, WithoutTheSwitchOnlyTheTextAndNothingTouched) {
    RecordVersion(version_);
    ProgramProcess manager;
    manager.Start({Copy("/bin/sleep", "opt/taldo/" + ProgramExeName(version_)), "1000"},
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

TEST_F(Deinstall, NoRecordedVersionCreatesTheFileWithAnEmptyVersionAndNothingElse) {
    EXPECT_EQ(Run({"/x", "/deinstall"}), 0);
    EXPECT_EQ(utility_.Errors(), "");
    EXPECT_EQ(Files(Norvale()), kVersionFiles);
    TIniFile versionFile(Norvale() + "/CurrentVersion.INI");
    EXPECT_TRUE(versionFile.ValueExists("Version", "Current"));
    EXPECT_EQ(versionFile.ReadString("Version", "Current", "x"), "");
    EXPECT_FALSE(fs::exists(root_ / "etc"));
    EXPECT_FALSE(fs::exists(root_ / "run"));

    // A recorded version with nothing of it installed or running: nothing to report.
    RecordVersion(version_);
    EXPECT_EQ(Run({"/DEINSTALL"}), 0);
    EXPECT_EQ(utility_.Errors(), "");
    EXPECT_EQ(Files(Norvale()), kVersionFiles);
}

TEST_F(Deinstall, TheRecordedVersionsServiceAndProgramsEndAndNothingElse) {
    RecordVersion(version_);
    const AnsiString serviceExe = ServiceExeName(version_), programExe = ProgramExeName(version_);
    ServiceInstallAndStart(Copy(kServiceProgram, "opt/taldo/Service/" + serviceExe), kService, "",
                           "", "", "");
    const int servicePid = platform::QueryServiceStatus(kService).Pid;
    ASSERT_GT(servicePid, 0);
    // Two management programs, a service program running outside the host, and other programs
    // started under the same names (argv[0], the process's own name).
    ProgramProcess manager, secondManager, strayService, otherManager, otherService;
    manager.Start({Copy("/bin/sleep", "opt/taldo/" + programExe), "1000"}, root_ / "manager");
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
    EXPECT_EQ(secondManager.Wait(), 128 + SIGKILL);
    EXPECT_EQ(strayService.Wait(), 128 + SIGKILL);
    EXPECT_EQ(ProcessExists(serviceExe, nullptr), 0);
    EXPECT_TRUE(Running(otherManager));
    EXPECT_TRUE(Running(otherService));
    // The service's own rows only.
    EXPECT_EQ(ReadTextFile(Norvale() + "/PROTOCOL-TaldoDownloadService.CSV").find("weiterhin"),
              std::string::npos);
}

TEST_F(Deinstall, WhatACallerWithoutRootCannotStopOrEndIsReported) {
    RecordVersion(version_);
    fs::permissions(Norvale(), fs::perms(0777));  // the log may be written
    {
        // A registered service that is not running.
        TRegistryEx registry;
        platform::ScopedKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, ServiceRegistryKey(kService), KEY_ALL_ACCESS,
                                 key.out()),
                  0);
        registry.WriteString(key.get(), "ImagePath",
                             "\"/opt/taldo/" + ServiceExeName(version_) + "\"");
        registry.WriteInteger(key.get(), "Start", 2);
        registry.WriteInteger(key.get(), "Type", 0x10);
    }
    ASSERT_EQ(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr), 1);
    const AnsiString serviceExe = ServiceExeName(version_), programExe = ProgramExeName(version_);
    ProgramProcess manager, service;
    manager.Start(AsNobody({Copy("/bin/sleep", "opt/taldo/" + programExe), "1000"}),
                  root_ / "manager");
    service.Start(AsNobody({Copy("/bin/sleep", "opt/taldo/" + serviceExe), "1000"}),
                  root_ / "service");
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        return ProcessExists(programExe, nullptr) == 1 && ProcessExists(serviceExe, nullptr) == 1;
    }));

    EXPECT_EQ(Run({"/DEINSTALL"}, true), 0);
    const std::string errors = utility_.Errors();
    for (const std::string& text :
         std::vector<std::string>{"Der Dienst 'TaldoDownloadService' ist weiterhin installiert: ",
                                  "Das Programm '" + serviceExe + "' läuft weiterhin (Prozess " +
                                      std::to_string(service.Pid()) + ")",
                                  "Das Programm '" + programExe + "' läuft weiterhin (Prozess " +
                                      std::to_string(manager.Pid()) + ")"}) {
        EXPECT_NE(errors.find(text), std::string::npos) << text << "\n" << errors;
        EXPECT_NE(
            ReadTextFile(Norvale() + "/PROTOCOL-TaldoDownloadService.CSV").find(text.substr(0, 40)),
            std::string::npos)
            << text;
    }
    EXPECT_TRUE(Running(manager));
    EXPECT_TRUE(Running(service));
    EXPECT_EQ(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr), 1);
}

}  // namespace
