// The service host: the unit text, and a service under the host as a process of its own
// (platform_ServiceHostChild): handlers on the service thread and only from the states that
// allow them, a stop while the system goes down is a shut-down, a failed start and a stop that
// raises end with status 1, and a detached service returns once it runs.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "platform/ServiceHost.h"
#include "platform/WinError.h"
#include "testing/Processes.h"
#include "testing/TestRoot.h"

using namespace platform;
using testing_support::ProgramProcess;
using testing_support::WaitUntil;

namespace {

constexpr const char* kName = "HostChild";

TEST(ServiceUnit, TheTemplateIsFilledInAndBadNamesAreRefused) {
    const AnsiString text =
        ServiceUnitText({"TaldoDownloadService", "Taldo 100%", "/opt/a b/\"x\"$1%", "/X", "taldo"});
    EXPECT_NE(text.find("\nDescription=Taldo 100%%\n"), AnsiString::npos) << text;
    EXPECT_NE(text.find("\nExecStart=\"/opt/a b/\\\"x\\\"$$1%%\" /X\n"), AnsiString::npos) << text;
    EXPECT_NE(text.find("\nUser=taldo\n"), AnsiString::npos);
    EXPECT_NE(text.find("\nKillSignal=SIGTERM\n"), AnsiString::npos);
    EXPECT_NE(text.find("\nRestartPreventExitStatus=10\n"), AnsiString::npos);
    EXPECT_EQ(text.find("@SERVICE_", text.find("[Unit]")), AnsiString::npos);  // all filled in
    EXPECT_EQ(ServiceUnitText({"S", "", "/p", "", ""}).find("User="), AnsiString::npos);

    const ServiceUnit bad[] = {
        {"S", "", "relative/program", "", ""},
        {"S", "Zeile\nZeile", "/p", "", ""},
        {"S", "", "/p", "a\rb", ""},
        {"S", "", "/p", "", "kein name"},
        {"S/T", "", "/p", "", ""},
        {"", "", "/p", "", ""},
    };
    for (const ServiceUnit& unit : bad) {
        try {
            ServiceUnitText(unit);
            ADD_FAILURE() << unit.Program << " " << unit.User;
        } catch (const EWin32Error& e) {
            EXPECT_EQ(e.ErrorCode, static_cast<unsigned long>(ERROR_INVALID_NAME));
        }
    }
}

class ServiceHost : public ::testing::Test {
  protected:
    static std::string Child() { return JoinPath(ProgramFolder(), "platform_ServiceHostChild"); }
    void Start(const std::vector<std::string>& arguments = {},
               const std::vector<std::string>& environment = {}) {
        std::vector<std::string> argv{Child()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        child.Start(argv, root / ("child-" + std::to_string(++starts)), environment);
    }
    bool WaitForState(int state) {
        return WaitUntil([&] { return QueryServiceStatus(kName).State == state; });
    }

    testing_support::TestRoot root;
    ProgramProcess child;
    int starts = 0;
};

TEST_F(ServiceHost, HandlersRunOnTheServiceThreadOnlyFromTheStatesThatAllowThem) {
    Start();
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING)) << child.Errors();
    child.Signal(SIGUSR1);
    ASSERT_TRUE(WaitForState(SERVICE_PAUSED));
    child.Signal(SIGUSR1);  // pause while paused: nothing
    child.Signal(SIGUSR2);
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
    child.Signal(SIGUSR2);  // continue while running: nothing
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), ServiceExitOk) << child.Errors();
    EXPECT_EQ(child.Output(), "start\npause\ncontinue\nstop\n");
    EXPECT_EQ(QueryServiceStatus(kName).State, SERVICE_STOPPED);
}

TEST_F(ServiceHost, AStopWhileTheSystemGoesDownIsAShutDown) {
    const std::string goingDown = root / "going-down";
    Start({}, {"HOST_CHILD_GOING_DOWN=" + goingDown});
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING)) << child.Errors();
    testing_support::WriteTextFile(goingDown, "");
    ASSERT_TRUE(ControlService(kName, ServiceControl::Stop));
    EXPECT_EQ(child.Wait(), ServiceExitOk) << child.Errors();
    EXPECT_EQ(child.Output(), "start\nshutdown\n");
}

TEST_F(ServiceHost, AFailedStartAndAStopThatRaisesEndWithStatus1) {
    Start({}, {"HOST_CHILD_FAIL_START=1"});
    EXPECT_EQ(child.Wait(), ServiceExitFailure);
    EXPECT_NE(child.Errors().find("HostChild: Start geht nicht"), std::string::npos)
        << child.Errors();
    EXPECT_EQ(QueryServiceStatus(kName).State, SERVICE_STOPPED);

    Start({}, {"HOST_CHILD_STOP_RAISES=1"});
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING)) << child.Errors();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), ServiceExitFailure);
    EXPECT_NE(child.Errors().find("HostChild: Stop geht nicht"), std::string::npos);
    EXPECT_EQ(QueryServiceStatus(kName).State, SERVICE_STOPPED);
}

TEST_F(ServiceHost, ADetachedServiceReturnsOnceItRuns) {
    Start({"/detach"});
    ASSERT_EQ(child.Wait(), ServiceExitOk) << child.Errors();
    const ServiceStatus running = QueryServiceStatus(kName);
    EXPECT_EQ(running.State, SERVICE_RUNNING);
    ASSERT_GT(running.Pid, 0);
    EXPECT_NE(running.Pid, child.Pid());

    // A second detached start fails, and says so on the caller's standard error.
    Start({"/DETACH"});
    EXPECT_EQ(child.Wait(), ServiceExitAlreadyRunning);
    EXPECT_NE(child.Errors().find("HostChild: "), std::string::npos);

    ASSERT_TRUE(ControlService(kName, ServiceControl::Stop));
    EXPECT_TRUE(WaitForState(SERVICE_STOPPED));
}

}  // namespace
