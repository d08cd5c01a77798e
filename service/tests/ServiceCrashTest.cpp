// The service killed with SIGKILL in the middle of a download and started again: no file is
// lost, and every table file loads.
#include "service/tests/ServiceTestSupport.h"
#include "tables/TaldoLoaderTabellenUnit.h"

using namespace service_test;
using loader_test::kDeviceId;
using testing_support::TerminalEvent;

namespace {

TEST_F(ServiceRoot, KilledInTheMiddleOfADownloadAndStartedAgainLosesNoFile) {
    auto terminal = AddThreeFileTerminal();
    std::atomic<bool> killed{false};
    terminal->sim->SetEventHandler([&](const TerminalEvent& e) {
        if (!killed && e.name == "B.VEXU" && e.offset > 0) {
            killed = true;
            service.Signal(SIGKILL);
        }
    });
    StartService();
    EXPECT_EQ(service.Wait(), 128 + SIGKILL);
    ASSERT_TRUE(killed);
    terminal->sim->SetEventHandler(nullptr);

    StartService();
    ASSERT_TRUE(WaitUntil([&] { return AllFilesArrived(terminal->files); })) << service.Output();
    ASSERT_TRUE(WaitUntil([&] { return terminal->sim->FileFlag("C.VEXU") == 1; }));
    EXPECT_EQ(StopService(), 0) << service.Errors();
    for (const char* name : {"A.VEXU", "B.VEXU", "C.VEXU"})
        EXPECT_EQ(terminal->sim->FileFlag(name), 1u) << name;  // archived
    // Every table file loads.
    TTabellen tables(&TablesMutex);
    ASSERT_NO_THROW(tables.OpenTables(true));
    EXPECT_TRUE(tables.TaldoTerminals.Locate("MACAddress", platform::Variant(kDeviceId)));
    EXPECT_FALSE(tables.Vorgaben.IsEmpty());
}

}  // namespace
