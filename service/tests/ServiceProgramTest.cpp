// The program as a new user meets it: the README's first command builds and starts the service
// in the foreground on the default data folder below TALDO_ROOT, and it polls a terminal of the
// table; "/INSTALL" writes a systemd unit that systemd-analyze accepts, "/UNINSTALL" removes it;
// an unknown switch is refused.
#include "service/tests/ServiceTestSupport.h"

using namespace service_test;
using loader_test::kDeviceId;

namespace {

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
        return program.Output().find("M# " + std::string(kDeviceId) + " - Terminal polling ...") !=
               std::string::npos;
    })) << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Errors();
    // The default data folder: the service's own ini file, filled with the defaults, and log.
    EXPECT_NE(testing_support::ReadTextFile(data + "/TaldoDownload.INI")
                  .find("PollingZyklusProTerminalSek=60"),
              std::string::npos);
    EXPECT_NE(testing_support::ReadTextFile(data + "/PROTOCOL-TaldoDownloadService.CSV")
                  .find("\"Dienstende\""),
              std::string::npos);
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

TEST_F(ServiceProgram, TheInstallStepInstallsTheProgramWithItsResourcesAndItsUnit) {
    const char* build = std::getenv("TALDO_TEST_BINARY_DIR");
    ASSERT_TRUE(build);
    const std::string prefix = root / "usr";
    program.Start({"/usr/bin/env", "cmake", "--install", build, "--prefix", prefix},
                  root / "cmake-install");
    ASSERT_EQ(program.Wait(120), 0) << program.Output() << program.Errors();
    for (const char* file : {"TaldoDownloadServV353", "VorgabenV353.TAB", "Taldo.EN.lng"})
        EXPECT_TRUE(platform::RegularFileExists(prefix + "/bin/" + file)) << file;
    ExpectAValidUnit(platform::ServiceUnitPath(kServiceName), prefix + "/bin/TaldoDownloadServV353",
                     root / "verify");
}

TEST_F(ServiceProgram, AnUnknownSwitchIsRefused) {
    program.Start({Program(), "/FOO"}, root / "foo");
    EXPECT_EQ(program.Wait(), platform::ServiceExitUsage);
    EXPECT_NE(program.Errors().find("unbekannter Schalter '/FOO'"), std::string::npos)
        << program.Errors();
    EXPECT_EQ(platform::QueryServiceStatus(kServiceName).State, platform::SERVICE_STOPPED);
}

}  // namespace
