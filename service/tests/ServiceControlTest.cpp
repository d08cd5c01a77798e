// Controls of the service as a process: pause holds a download in the middle with its line
// open and continue lets it finish; a stop ends the service with "Dienstende" and status 0, also
// while paused and in the middle of a download; run/taldo shows the states; a second instance
// is refused; the state of a killed service reads as stopped.
#include "service/tests/ServiceTestSupport.h"

using namespace service_test;
using loader_test::kDeviceId;
using platform::ServiceControl;
using testing_support::kCmdReadBlock;
using testing_support::kCmdReadBlockWide;
using testing_support::TerminalEvent;

namespace {

class ServiceControls : public ServiceRoot {
  protected:
    void SetUp() override {
        ServiceRoot::SetUp();
        terminal = AddThreeFileTerminal();
    }
    void TearDown() override {
        terminal->sim->SetEventHandler(nullptr);
        ServiceRoot::TearDown();
    }

    // Runs action on the simulator's thread at the first block request of B.VEXU, before its
    // reply goes out: the service is then in the middle of a download with its line open.
    void InTheMiddleOfB(const std::function<void()>& action) {
        terminal->sim->SetEventHandler([this, action](const TerminalEvent& e) {
            if (middle || (e.command != kCmdReadBlock && e.command != kCmdReadBlockWide) ||
                e.name != "B.VEXU")
                return;
            middle = true;
            action();
        });
    }
    // Pauses the service in the middle of B.VEXU (InTheMiddleOfB); paused is set once its
    // state says so.
    void PauseInTheMiddleOfB() {
        InTheMiddleOfB([this] {
            ASSERT_TRUE(platform::ControlService(kServiceName, ServiceControl::Pause));
            ASSERT_TRUE(WaitForState(platform::SERVICE_PAUSED));
            paused = true;
        });
    }
    bool Closed() const {
        for (const auto& e : terminal->sim->Events())
            if (e.command == -1 && e.note != "connected") return true;
        return false;
    }
    size_t FilesInTransfer() const {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(transfer.c_str()))
            n += entry.is_regular_file();
        return n;
    }

    std::unique_ptr<Terminal> terminal;
    std::atomic<bool> middle{false};
    std::atomic<bool> paused{false};
};

TEST_F(ServiceControls, PauseHoldsADownloadWithItsLineOpenAndContinueLetsItFinish) {
    PauseInTheMiddleOfB();
    StartService();
    ASSERT_TRUE(WaitUntil([&] { return paused.load(); })) << service.Output();
    const size_t eventsWhenPaused = terminal->sim->Events().size();
    // Held: the block's reply went out, the next request never comes while paused.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(terminal->sim->Events().size(), eventsWhenPaused);
    EXPECT_FALSE(Closed());
    EXPECT_EQ(platform::QueryServiceStatus(kServiceName).State, platform::SERVICE_PAUSED);
    paused = false;
    ASSERT_TRUE(platform::ControlService(kServiceName, ServiceControl::Continue));
    ASSERT_TRUE(WaitUntil([&] { return AllFilesArrived(terminal->files); })) << service.Output();
    EXPECT_EQ(terminal->sim->Connections(), 1);  // the same line, never opened again
    EXPECT_EQ(platform::QueryServiceStatus(kServiceName).State, platform::SERVICE_RUNNING);
    EXPECT_EQ(StopService(), 0) << service.Errors();
}

TEST_F(ServiceControls, StopWhilePausedInTheMiddleOfADownloadEndsWithDienstende) {
    PauseInTheMiddleOfB();
    StartService();
    ASSERT_TRUE(WaitUntil([&] { return paused.load(); })) << service.Output();
    ASSERT_TRUE(platform::ControlService(kServiceName, ServiceControl::Stop));
    EXPECT_EQ(service.Wait(), 0) << service.Errors();
    EXPECT_TRUE(HasReport(service.Output(), "Meldung: Terminal-Polling beendet."))
        << service.Output();
    EXPECT_NE(ServiceLog().find("\"Dienstende\""), std::string::npos) << ServiceLog();
    EXPECT_EQ(platform::QueryServiceStatus(kServiceName).State, platform::SERVICE_STOPPED);
    // What lies in the transfer folder is whole: A, and B only when it had been finished.
    EXPECT_LE(FilesInTransfer(), 2u);
    EXPECT_EQ(testing_support::ReadTextFile(transfer + "/A.VEXU"),
              terminal->files.contents["A.VEXU"]);
}

TEST_F(ServiceControls, StopInTheMiddleOfADownloadEndsWithStatusZero) {
    InTheMiddleOfB([&] { service.Signal(SIGTERM); });
    StartService();
    EXPECT_EQ(service.Wait(), 0) << service.Errors();
    EXPECT_TRUE(middle);
    EXPECT_NE(ServiceLog().find("\"Dienstende\""), std::string::npos) << ServiceLog();
}

TEST_F(ServiceControls, RunTaldoShowsTheStatesAndASecondInstanceIsRefused) {
    terminal->sim->SetFault(testing_support::TerminalFault::Silence);  // polls that take long
    StartService();
    ASSERT_TRUE(WaitForState(platform::SERVICE_RUNNING)) << service.Errors();
    const platform::ServiceStatus running = platform::QueryServiceStatus(kServiceName);
    EXPECT_EQ(running.Pid, service.Pid());
    EXPECT_NE(testing_support::ReadTextFile(platform::ServiceStatePath(kServiceName))
                  .find("State=running\nPid=" + std::to_string(service.Pid()) + "\n"),
              std::string::npos);

    Process second;
    second.Start({Program()}, root / "second");
    EXPECT_EQ(second.Wait(), platform::ServiceExitAlreadyRunning);
    EXPECT_NE(second.Errors().find("Das Programm läuft bereits !"), std::string::npos)
        << second.Errors();
    EXPECT_EQ(platform::QueryServiceStatus(kServiceName).Pid, service.Pid());

    ASSERT_TRUE(platform::ControlService(kServiceName, ServiceControl::Pause));
    EXPECT_TRUE(WaitForState(platform::SERVICE_PAUSED));
    ASSERT_TRUE(platform::ControlService(kServiceName, ServiceControl::Continue));
    EXPECT_TRUE(WaitForState(platform::SERVICE_RUNNING));

    // Killed: the state file still says running, but nobody holds the lock.
    service.Kill();
    EXPECT_NE(testing_support::ReadTextFile(platform::ServiceStatePath(kServiceName))
                  .find("State=running"),
              std::string::npos);
    const platform::ServiceStatus after = platform::QueryServiceStatus(kServiceName);
    EXPECT_EQ(after.State, platform::SERVICE_STOPPED);
    EXPECT_EQ(after.Pid, 0);
    EXPECT_FALSE(platform::ControlService(kServiceName, ServiceControl::Stop));
    EXPECT_EQ(GetLastError(), static_cast<unsigned long>(ERROR_SERVICE_NOT_ACTIVE));

    // And a new start takes over.
    StartService();
    EXPECT_TRUE(WaitForState(platform::SERVICE_RUNNING)) << service.Errors();
    EXPECT_EQ(StopService(), 0) << service.Errors();
    EXPECT_EQ(platform::QueryServiceStatus(kServiceName).State, platform::SERVICE_STOPPED);
}

}  // namespace
