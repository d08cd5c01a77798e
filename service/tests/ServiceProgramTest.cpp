// The program as a new user meets it: the README's first command builds and starts the service
// in the foreground on the default data folder below TALDO_ROOT, and it polls a terminal of the
// table; a terminal of a kind the loader does not open is an error line and the service runs
// on; "/INSTALL" writes a systemd unit that systemd-analyze accepts, "/UNINSTALL" removes it;
// the README's install command puts everything below a trial root, where the installed service
// speaks the language of its settings; an install of a build folder in which not every program
// was built installs nothing; an unknown switch is refused before anything is made.
#include <cstdlib>
#include <set>
#include <sstream>

#include "foundation/TIniFileEx.h"
#include "service/tests/ServiceTestSupport.h"

using namespace service_test;
using loader_test::kDeviceId;
using testing_support::ReadTextFile;

namespace {

namespace fs = std::filesystem;

std::string SourceFolder() {
    const char* source = std::getenv("TALDO_SOURCE_DIR");
    return source ? source : "";
}
std::string BuildFolder() {
    const char* build = std::getenv("TALDO_TEST_BINARY_DIR");
    return build ? build : "";
}

// The first line of an indented command of the README that holds every one of the parts.
std::string ReadmeCommand(const std::vector<std::string>& parts) {
    const std::string readme = ReadTextFile(SourceFolder() + "/README.md");
    for (size_t at = readme.find("\n    "); at != std::string::npos;
         at = readme.find("\n    ", at + 1)) {
        const std::string line = readme.substr(at + 5, readme.find('\n', at + 1) - at - 5);
        bool all = true;
        for (const std::string& part : parts) all &= line.find(part) != std::string::npos;
        if (all) return line;
    }
    return "";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class ServiceProgram : public loader_test::LoaderRoot {
  protected:
    static std::string Program() {
        return platform::JoinPath(platform::ProgramFolder(), "TaldoDownloadServV353");
    }
    Process program;
};

TEST_F(ServiceProgram, TheReadmesFirstCommandStartsTheServiceInTheForeground) {
    const char* source = std::getenv("TALDO_SOURCE_DIR");
    const char* build = std::getenv("TALDO_TEST_BINARY_DIR");
    ASSERT_TRUE(source && build);
    const std::string readme = testing_support::ReadTextFile(std::string(source) + "/README.md");
    const size_t block = readme.find("\n    ");  // the first command of the README
    ASSERT_NE(block, std::string::npos);
    const std::string command = readme.substr(block + 5, readme.find('\n', block + 1) - block - 5);
    ASSERT_EQ(command, "scripts/run-service.sh");

    auto terminal = MakeTcpTerminal("a", kDeviceId);
    AddTcpRow(kDeviceId, terminal->port);
    program.Start({"/bin/sh", "-c", "cd \"$0\" && exec " + command, source}, root / "readme",
                  {"TALDO_BUILD_DIR=" + std::string(build)});
    EXPECT_TRUE(terminal->sim->WaitForCommand(testing_support::kCmdIdentify, 1, 60000))
        << program.Output() << program.Errors();
    EXPECT_TRUE(WaitUntil([&] {
        return HasReport(program.Output(),
                         "Meldung: " + std::string(kDeviceId) + " - Terminal polling ...");
    })) << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Errors();
    // The state of a requested stop, as the README's stop command finds the file.
    EXPECT_EQ(ReadTextFile(root / "run/taldo/TaldoDownloadService.state"),
              "State=stopped\nStatus=0\n");
    // The default data folder: the service's own ini file, filled with the defaults, and log.
    EXPECT_NE(testing_support::ReadTextFile(data + "/TaldoDownload.INI")
                  .find("PollingZyklusProTerminalSek=60"),
              std::string::npos);
    EXPECT_NE(testing_support::ReadTextFile(data + "/PROTOCOL-TaldoDownloadService.CSV")
                  .find("\"Dienstende\""),
              std::string::npos);
}

// The run command's package step, on a machine that lacks every package (stand-ins for
// dpkg-query, id and apt-get first in PATH): one line a step on the screen, apt's output in a
// log that is removed when every step passed and named when one failed.
TEST_F(ServiceProgram, ThePackageStepPrintsOneLineAStepAndKeepsAptsOutputInALog) {
    const std::string tools = root / "tools";
    auto tool = [&](const std::string& name, const std::string& body) {
        testing_support::WriteTextFile(tools + "/" + name, "#!/bin/sh\n" + body + "\n");
        fs::permissions(tools + "/" + name, fs::perms::owner_all);
    };
    tool("dpkg-query", "exit 1");
    tool("id", "echo 0");
    tool("apt-get",
         "i=0; while [ $i -lt 300 ]; do echo \"apt line $i of $*\"; i=$((i+1)); done\n"
         "[ \"$1\" = install ] && exit \"${APT_INSTALL_STATUS:-0}\"; exit 0");
    const std::string logs = root / "logs";
    fs::create_directories(logs);
    auto run = [&](const std::string& stem, const std::string& installStatus) {
        program.Start({"/bin/bash", SourceFolder() + "/scripts/deps.sh"}, root / stem,
                      {"PATH=" + tools + ":/usr/bin:/bin", "TMPDIR=" + logs,
                       "APT_INSTALL_STATUS=" + installStatus});
        return program.Wait(60);
    };
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };

    ASSERT_EQ(run("passed", "0"), 0) << program.Errors();
    std::vector<std::string> screen = lines(program.Output());
    ASSERT_EQ(screen.size(), 2u) << program.Output();
    EXPECT_EQ(screen[0], "Updating the package lists ...");
    EXPECT_EQ(screen[1].rfind("Installing build-essential cmake ", 0), 0u) << screen[1];
    EXPECT_EQ(program.Errors(), "");
    EXPECT_TRUE(fs::is_empty(logs));

    ASSERT_EQ(run("failed", "100"), 1);
    EXPECT_EQ(lines(program.Output()).size(), 2u) << program.Output();
    ASSERT_EQ(std::distance(fs::directory_iterator(logs), fs::directory_iterator()), 1);
    const std::string log = fs::directory_iterator(logs)->path();
    EXPECT_EQ(lines(program.Errors()).size(), 1u) << program.Errors();
    EXPECT_NE(program.Errors().find("failed, see " + log), std::string::npos) << program.Errors();
    const std::vector<std::string> logged = lines(ReadTextFile(log));
    EXPECT_EQ(logged.size(), 600u);
    EXPECT_EQ(logged.back().rfind("apt line 299 of install -y", 0), 0u) << logged.back();
}

// The unit file passes systemd-analyze verify (where that tool exists) and starts program.
void ExpectAValidUnit(const std::string& unit, const std::string& program,
                      const std::string& logStem) {
    const std::string text = testing_support::ReadTextFile(unit);
    EXPECT_NE(text.find("ExecStart=\"" + program + "\"\n"), std::string::npos) << text;
    if (!platform::RegularFileExists("/usr/bin/systemd-analyze")) return;
    Process verify;
    verify.Start({"/usr/bin/systemd-analyze", "verify", unit}, logStem);
    EXPECT_EQ(verify.Wait(60), 0) << verify.Errors();
    EXPECT_EQ(verify.Output() + verify.Errors(), "");
}

TEST_F(ServiceProgram, InstallWritesAUnitThatSystemdAcceptsAndUninstallRemovesIt) {
    const std::string unit = platform::ServiceUnitPath(kServiceName);
    program.Start({Program(), "/INSTALL", "/SILENT"}, root / "install");
    ASSERT_EQ(program.Wait(), 0) << program.Errors();
    EXPECT_EQ(program.Output(), "");
    ExpectAValidUnit(unit, Program(), root / "verify");
    program.Start({Program(), "-uninstall"}, root / "uninstall");
    ASSERT_EQ(program.Wait(), 0) << program.Errors();
    EXPECT_EQ(program.Output(), "Dienst TaldoDownloadService deinstalliert\n");
    EXPECT_FALSE(platform::PathExists(unit));
}

TEST_F(ServiceProgram, ATerminalOfKind4IsAnErrorLineAndTheServiceRunsOn) {
    AddRow(kDeviceId, nullptr,
           [](platform::MemTable& row) { row.FieldByName("VerbindungsArt").SetAsInteger(4); });
    PipeServer pipe;
    program.Start({Program()}, root / "kind4");
    const std::string failure = std::string(kDeviceId) +
                                " - Kommunikationsport öffnen\n\nNicht unterstützte Verbindungsart";
    EXPECT_TRUE(WaitUntil([&] { return HasReport(program.Output(), "Fehler: " + failure); }))
        << program.Output();
    EXPECT_TRUE(pipe.WaitForMessage("E#" + failure)) << pipe.Dump();
    EXPECT_EQ(platform::QueryServiceStatus(kServiceName).State, platform::SERVICE_RUNNING);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Errors();
}

class InstalledService : public ServiceProgram {
  protected:
    void SetUp() override {
        ServiceProgram::SetUp();
        SetUserDatabase(nullptr);  // writes HKEY_LOCAL_MACHINE as the management program
    }
    Process install;
};

TEST_F(InstalledService, TheReadmesInstallCommandPutsEverythingBelowTheTrialRoot) {
    const std::string readmeCommand = ReadmeCommand({"TALDO_ROOT=/tmp/taldo ", "cmake --install"});
    ASSERT_NE(readmeCommand, "");
    const std::string command = Replaced(Replaced(readmeCommand, "build/release", BuildFolder()),
                                         "/tmp/taldo", root.Path());
    install.Start({"/bin/sh", "-c", "cd \"$0\" && " + command, SourceFolder()}, root / "install");
    ASSERT_EQ(install.Wait(240), 0) << command << "\n" << install.Output() << install.Errors();

    const std::string bin = root / "usr/local/bin";
    for (const char* file :
         {"TaldoDownloadServV353", "TaldoDownloadSetupUtility", "VorgabenV353.TAB", "Taldo.EN.lng"})
        EXPECT_TRUE(platform::RegularFileExists(bin + "/" + file)) << file;
    // The management program, where the build has it (it needs Qt).
    EXPECT_EQ(platform::RegularFileExists(bin + "/TaldoDownloadV353"),
              platform::RegularFileExists(BuildFolder() + "/manager/TaldoDownloadV353"));
    // With it the folder where its help menu looks for the manuals.
    EXPECT_EQ(platform::FolderExists(bin + "/Dokumente"),
              platform::RegularFileExists(BuildFolder() + "/manager/TaldoDownloadV353"));
    EXPECT_EQ(ReadTextFile(data + "/Resource/Taldo.EN.lng"), ReadTextFile(bin + "/Taldo.EN.lng"));
    ExpectAValidUnit(root / "etc/systemd/system/TaldoDownloadService.service",
                     bin + "/TaldoDownloadServV353", root / "verify");
    std::istringstream manifest(ReadTextFile(BuildFolder() + "/install_manifest.txt"));
    int installed = 0;
    for (std::string file; std::getline(manifest, file); ++installed)
        EXPECT_EQ(file.rfind(root.Path() + "/", 0), 0u) << file;
    EXPECT_GE(installed, 4);

    // The installed service, told to speak English, writes its lines in English.
    AddRow(kDeviceId, nullptr,
           [](platform::MemTable& row) { row.FieldByName("VerbindungsArt").SetAsInteger(4); });
    TIniFileEx(data + "/TaldoDownload.INI").Write("Service\\Language", 0x0009);
    TRegistryEx().Write(kServiceName, "Service\\NewParameter", 1, HKEY_LOCAL_MACHINE);
    program.Start({bin + "/TaldoDownloadServV353"}, root / "installed");
    const std::string failure = "Error: " + std::string(kDeviceId) +
                                " - Open communication port\n\nConnection kind not supported";
    EXPECT_TRUE(WaitUntil([&] { return HasReport(program.Output(), failure); }, 40))
        << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Errors();
}

TEST_F(InstalledService, AnInstallOfABuildFolderWithAProgramNotBuiltInstallsNothing) {
    // The README's run command builds the service alone: in a build folder of its own, the
    // service program stands in place and the deinstall utility is not built.
    const std::string build = root / "build";
    install.Start({"/usr/bin/env", "cmake", "-S", SourceFolder(), "-B", build, "-G", "Ninja",
                   "-DCMAKE_BUILD_TYPE=Release"},
                  root / "configure");
    ASSERT_EQ(install.Wait(120), 0) << install.Errors();
    fs::copy_file(Program(), build + "/service/TaldoDownloadServV353");
    install.Start({"/usr/bin/env", "cmake", "--install", build, "--prefix", root / "usr/local"},
                  root / "install");
    EXPECT_NE(install.Wait(120), 0);
    const std::string errors = install.Errors();
    EXPECT_NE(errors.find("Not built, nothing installed:"), std::string::npos) << errors;
    EXPECT_NE(errors.find(build + "/deinstall/TaldoDownloadSetupUtility"), std::string::npos);
    EXPECT_EQ(errors.find("/service/TaldoDownloadServV353"), std::string::npos) << errors;
    for (const char* made : {"usr", "etc/systemd", "var/lib/Norvale/Resource"})
        EXPECT_FALSE(fs::exists(root / made)) << made;
}

// An unknown switch (or two that exclude each other) gives the usage line and status 2 before
// anything is made: no data folder, no registry, no run folder; with an empty TALDO_ROOT nothing
// below "/".
TEST(ServiceSwitches, AnUnknownSwitchIsRefusedBeforeAnythingIsMade) {
    testing_support::TestRoot logs, fresh;
    const std::string program =
        platform::JoinPath(platform::ProgramFolder(), "TaldoDownloadServV353");
    const std::vector<std::string> kMadeBelowSlash{"/var/lib/Norvale", "/etc/taldo-registry",
                                                   "/run/taldo"};
    std::set<std::string> existed;
    for (const auto& folder : kMadeBelowSlash)
        if (fs::exists(folder)) existed.insert(folder);
    int run = 0;
    for (const std::string& rootValue : {fresh.Path(), std::string()}) {
        for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
                 {"/FOO"}, {"/INSTALL", "-uninstall"}, {"/detach", "x"}}) {
            Process p;
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            p.Start(argv, logs / ("run" + std::to_string(++run)),
                    {"TALDO_ROOT=" + rootValue, "XDG_CONFIG_HOME=" + fresh / "config",
                     "HOME=" + fresh / "home"});
            EXPECT_EQ(p.Wait(), platform::ServiceExitUsage) << arguments[0];
            EXPECT_NE(p.Errors().find("TaldoDownloadService: unbekannter Schalter '"),
                      std::string::npos)
                << p.Errors();
            EXPECT_NE(p.Errors().find("\nAufruf: TaldoDownloadServV353 [/DETACH | /INSTALL "
                                      "[/SILENT] | /UNINSTALL [/SILENT]]\n"),
                      std::string::npos)
                << p.Errors();
            EXPECT_EQ(p.Output(), "");
        }
    }
    // The root as the test made it.
    std::set<std::string> below;
    for (const auto& entry : fs::recursive_directory_iterator(fresh.Path()))
        below.insert(entry.path().string().substr(fresh.Path().size() + 1));
    EXPECT_EQ(below, (std::set<std::string>{"home", "home/.config", "tmp"}));
    for (const auto& folder : kMadeBelowSlash)
        if (!existed.count(folder)) {
            EXPECT_FALSE(fs::exists(folder)) << folder;
            std::error_code ignored;
            fs::remove_all(folder, ignored);  // what a failing run made
        }
}

}  // namespace
