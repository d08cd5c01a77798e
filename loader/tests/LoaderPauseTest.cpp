// The pause gate of the polling thread: paused in the middle of a download it holds before its
// next frame exchange with the line open, and continue lets the download finish; paused
// between passes it holds before the next pass; Terminate opens the gate and the thread ends
// normally.
#include "loader/tests/LoaderTestSupport.h"

using namespace loader_test;
using testing_support::kCmdReadBlock;
using testing_support::kCmdReadBlockWide;
using testing_support::TerminalEvent;

namespace {

class LoaderPause : public LoaderFixture {
  protected:
    void TearDown() override {
        if (terminal) terminal->sim->SetEventHandler(nullptr);
        LoaderFixture::TearDown();
    }
    // Pauses the loader at the first block request of B.VEXU, before its reply goes out.
    void PauseInTheMiddleOfB() {
        terminal->sim->SetEventHandler([this](const TerminalEvent& e) {
            if (!paused && (e.command == kCmdReadBlock || e.command == kCmdReadBlockWide) &&
                e.name == "B.VEXU") {
                paused = true;
                loader->Pause();
            }
        });
    }
    // Pumps the main thread's queue for about ms of real time.
    void PumpFor(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        Pump([&] { return std::chrono::steady_clock::now() > end; });
    }
    bool LineClosed() const {
        for (const auto& e : terminal->sim->Events())
            if (e.command == -1 && e.note != "connected") return true;
        return false;
    }

    std::unique_ptr<Terminal> terminal;
    std::atomic<bool> paused{false};
};

TEST_F(LoaderPause, HeldBeforeTheNextExchangeWithTheLineOpenAndContinueFinishes) {
    terminal = AddThreeFileTerminal();
    PauseInTheMiddleOfB();
    Start();
    ASSERT_TRUE(Pump([&] { return loader->HeldAtGate(); })) << form.Dump();
    const size_t events = terminal->sim->Events().size();
    PumpFor(300);
    EXPECT_TRUE(loader->HeldAtGate());
    EXPECT_EQ(terminal->sim->Events().size(), events);
    EXPECT_FALSE(LineClosed());
    loader->Continue();
    ASSERT_TRUE(PumpUntilDialogues(1)) << form.Dump();
    for (const char* name : {"A.VEXU", "B.VEXU", "C.VEXU"})
        EXPECT_EQ(testing_support::ReadTextFile(transfer + "/" + name),
                  terminal->files.contents[name])
            << name;
    EXPECT_EQ(terminal->sim->Connections(), 1);
    EXPECT_TRUE(form.Texts("Error").empty()) << form.Dump();
}

TEST_F(LoaderPause, TerminateOpensTheGateAndTheThreadEndsNormally) {
    terminal = AddThreeFileTerminal();
    PauseInTheMiddleOfB();
    Start();
    ASSERT_TRUE(Pump([&] { return loader->HeldAtGate(); })) << form.Dump();
    Stop();
    EXPECT_EQ(form.reports.back().kind, "Ends");
    EXPECT_TRUE(LineClosed());
    EXPECT_NE(testing_support::ReadTextFile(data + "/PROTOCOL-TaldoDownloadService.CSV")
                  .find("\"Dienstende\""),
              std::string::npos);
}

TEST_F(LoaderPause, PausedBetweenPassesItHoldsBeforeTheNextPass) {
    Start();
    ASSERT_TRUE(PumpUntilReport("NoErrors", "")) << form.Dump();
    loader->Pause();
    ASSERT_TRUE(Pump([&] { return loader->HeldAtGate(); })) << form.Dump();
    const size_t passes = form.Count("NoErrors", "");
    PumpFor(200);
    EXPECT_EQ(form.Count("NoErrors", ""), passes);
    loader->Continue();
    EXPECT_TRUE(PumpUntilReport("NoErrors", "", passes + 2)) << form.Dump();
}

}  // namespace
