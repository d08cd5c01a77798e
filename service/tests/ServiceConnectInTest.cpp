// The service with terminals that connect in: their reports reach the pipe on the '~' channel,
// SIGTERM ends the service also while their downloads hang in the middle, and a start whose
// port is taken by another program ends with its own status.
#include "service/TaldoDownloadUnit.h"
#include "service/tests/ServiceTestSupport.h"

using namespace service_test;
using loader_test::kDeviceId;
using namespace testing_support;

namespace {

class ServiceConnectIn : public ServiceRoot {
  protected:
    void SetUp() override {
        ServiceRoot::SetUp();
        port = loader_test::FreePort();
        IniFileEx->Write("Gprs\\HostPort", port);
        IniFileEx->Write("Gprs\\ServerAcitve", 1);
    }
    bool LogHas(const std::string& text) const {
        return ServiceLog().find(text) != std::string::npos;
    }

    int port = 0;
};

TEST_F(ServiceConnectIn, ReportsComeOnTheirOwnChannelAndSigtermEndsHangingDownloads) {
    AddQuietRow(kDeviceId);
    auto served = MakeTerminal("served", kDeviceId);
    served->files.Add("A.VEXU", 3000, 1735689600);
    PipeServer pipe;
    StartService();
    served->sim->ConnectIn("127.0.0.1", port);
    ASSERT_TRUE(WaitUntil([&] { return !served->sim->EventsOf(kCmdEndTransfer).empty(); }))
        << pipe.Dump();
    ASSERT_TRUE(pipe.WaitForMessage(std::string("M~") + kDeviceId + " - Terminal polling ..."))
        << pipe.Dump();
    EXPECT_TRUE(AllFilesArrived(served->files));

    // Two more fall silent in the middle of their downloads: their threads wait in a read.
    std::vector<std::unique_ptr<Terminal>> hanging;
    for (const char* id : {"02:00:00:00:00:01", "02:00:00:00:00:02"})
        hanging.push_back(DialInAndFallSilent(id, port));
    ASSERT_TRUE(WaitUntil([&] { return InTheirDownloads(hanging); })) << pipe.Dump();

    EXPECT_EQ(StopService(), 0) << service.Errors();
    EXPECT_TRUE(LogHas("\"Dienstende\"")) << ServiceLog();
    ASSERT_TRUE(pipe.WaitForMessage("M#Terminal-Polling beendet.")) << pipe.Dump();
    // Every report of a connection came on the '~' channel, the polling thread's on '#'.
    size_t connections = 0;
    for (const auto& m : pipe.Messages()) {
        const bool client =
            m.find("Terminal mit IP-Adresse 127.0.0.1 connected") != std::string::npos ||
            m.find("02:00:00:00:00:0") != std::string::npos ||
            m.find(std::string(kDeviceId) + " - ") != std::string::npos;
        if (m.find("connected ...") != std::string::npos) ++connections;
        if (client) {
            EXPECT_EQ(m[1], '~') << m;
        }
    }
    EXPECT_EQ(connections, 3u) << pipe.Dump();
    EXPECT_EQ(pipe.Count("M~02:00:00:00:00:01 - Terminal disconnected Ok!"), 1u) << pipe.Dump();
    EXPECT_EQ(pipe.Count("M~02:00:00:00:00:02 - Terminal disconnected Ok!"), 1u) << pipe.Dump();
    EXPECT_GE(pipe.Count("A#live"), 1u);
}

TEST_F(ServiceConnectIn, APortTakenByAnotherProgramEndsTheStartWithStatus11) {
    loader_test::PortHolder other(port);
    PipeServer pipe;
    StartService();
    EXPECT_EQ(service.Wait(), ServiceExitLoaderEnded) << service.Errors();
    EXPECT_EQ(pipe.Count("A#live"), 0u) << pipe.Dump();
    EXPECT_TRUE(pipe.WaitFor([](const std::vector<std::string>& m) {
        return std::any_of(m.begin(), m.end(), [](const std::string& s) {
            return s.compare(0, 2, "E#") == 0 && s.find("10048") != std::string::npos;
        });
    })) << pipe.Dump();
    EXPECT_TRUE(LogHas("Dienst endet mit Status 11")) << ServiceLog();
}

}  // namespace
