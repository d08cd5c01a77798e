// Exchanges with the terminal simulator over a COM line and a USB line (pseudo terminals).
#include <gtest/gtest.h>

#include "link/ASYN.h"
#include "link/tests/LinkSimulatorSupport.h"

using namespace link_test;
using namespace testing_support;

namespace {

// Identify, walk, download, archive and upload over an open serial line.
void Dialogue(SimulatorFixture& f, TKommConnection& conn) {
    ASSERT_TRUE(KommSetTimeouts(conn, 1000, 1000));
    ExpectIdentify(conn);
    for (int variant : {0, 1}) {
        conn.FrameVariant = variant;
        const auto entries = Walk(conn, 1);
        ASSERT_EQ(entries.size(), 2u);
        for (const auto& e : entries) {
            const std::string name = WideToUtf8(e.name);
            ASSERT_TRUE(KommDownloadFileSized(conn, e.name, static_cast<int>(e.size), f.Out(),
                                              nullptr, nullptr, 1));
            EXPECT_EQ(ReadTextFile(f.Out() + "/" + name), f.Content(name)) << name;
        }
    }
    ASSERT_TRUE(KommArchiveFile(conn, u"B.VEXU", 1));
    EXPECT_EQ(f.sim.FileFlag("B.VEXU"), 1u);
    const std::string local = WriteTextFile(f.Out() + "/CONF.CFG", std::string(700, 'c'));
    ASSERT_TRUE(KommUploadFile(conn, local, nullptr, nullptr));
    EXPECT_EQ(ReadTextFile(f.folder + "/UPDATE/CONF.CFG"), std::string(700, 'c'));
    ASSERT_TRUE(KommEndTransfer(conn));
}

}  // namespace

TEST(LinkWithSimulator, ComLine) {
    SimulatorFixture f;
    f.AddFile("A.VEXU", 4000);
    f.AddFile("B.VEXU", 701);
    f.sim.AttachComPort(2);
    TKommConnection conn;
    ASSERT_TRUE(KommOpenCom(conn, 2, 115200, 3));
    Dialogue(f, conn);

    // Silence and a hang-up on a COM line.
    conn.FrameVariant = 1;
    KommSetTimeouts(conn, 200, 1000);
    uint8_t reply[KommFrameBufferSize];
    f.sim.SetFault(TerminalFault::Silence, kCmdIdentify, 1);
    EXPECT_FALSE(KommExchange(conn, kCmdIdentify, nullptr, 0, reply, sizeof reply));
    EXPECT_EQ(conn.Status, KommNoHardware);
    f.sim.SetHangUpAfter(1000);
    KommSetTimeouts(conn, 1000, 1000);
    EXPECT_THROW(KommDownloadFileSized(conn, u"A.VEXU", 4000, f.Out(), nullptr, nullptr, 1),
                 EKommunikation);
    EXPECT_TRUE(KommClose(conn, 0));
}

TEST(LinkWithSimulator, UsbLine) {
    SimulatorFixture f;
    f.AddFile("A.VEXU", 3000);
    f.AddFile("B.VEXU", 10);
    f.sim.AttachUsbPort(1, "DV12ABCD");
    TKommConnection conn;
    EXPECT_FALSE(KommOpenUsb(conn, kUsbVendorId, kUsbProductId, "DV000000", 115200, 3));
    EXPECT_EQ(conn.Status, KommUsbNotInstalled);
    ASSERT_TRUE(KommOpenUsb(conn, kUsbVendorId, kUsbProductId, "DV12ABCD", 115200, 3));
    Dialogue(f, conn);
    EXPECT_TRUE(KommClose(conn, 0));
}
