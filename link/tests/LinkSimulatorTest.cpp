// Whole exchanges with the terminal simulator over TCP, and its misbehaviours.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "link/ASYN.h"
#include "link/tests/LinkSimulatorSupport.h"
#include "link/tests/LinkTestSupport.h"

using namespace link_test;
using namespace testing_support;
namespace fs = std::filesystem;

TEST(LinkWithSimulator, WholeDialogueOverTcp) {
    SimulatorFixture f;
    f.AddFile("A.VEXU", 3000);
    f.AddFile("Grüße.VEXU", 5000);
    f.AddFile("日本.VEXU", 1500);
    const int port = f.sim.ListenTcp();
    TKommConnection conn;
    ASSERT_TRUE(KommOpenSocket(conn, "127.0.0.1", port, nullptr, 0));
    ASSERT_TRUE(KommSetTimeouts(conn, 1000, 1000));

    ExpectIdentify(conn);
    conn.FrameVariant = 1;
    ASSERT_TRUE(KommSetClock(conn));

    // UTF-16 names: every file, downloaded whole and archived.
    auto entries = Walk(conn, 1);
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& e : entries) {
        SCOPED_TRACE(WideToUtf8(e.name));
        EXPECT_EQ(e.flag, 0u);
        ASSERT_TRUE(KommDownloadFileSized(conn, e.name, static_cast<int>(e.size), f.Out(), nullptr,
                                          nullptr, 1));
        EXPECT_EQ(ReadTextFile(f.Out() + "/" + WideToUtf8(e.name)), f.Content(WideToUtf8(e.name)));
        ASSERT_TRUE(KommArchiveFile(conn, e.name, 1));
    }
    EXPECT_EQ(WideToUtf8(entries[2].name), "日本.VEXU");
    for (const auto& e : Walk(conn, 1)) EXPECT_EQ(e.flag, 1u);

    // ANSI names in short frames: what Windows-1252 lacks arrives as "?".
    conn.FrameVariant = 0;
    entries = Walk(conn, 0);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(WideToUtf8(entries[1].name), "Grüße.VEXU");
    EXPECT_EQ(WideToUtf8(entries[2].name), "??.VEXU");
    ASSERT_TRUE(KommDownloadFileSized(conn, entries[1].name, static_cast<int>(entries[1].size),
                                      f.Out(), nullptr, nullptr, 0));
    EXPECT_EQ(f.sim.EventsOf(kCmdReadBlockSized).size(), 25u);  // 5000 bytes in blocks of 200
    ASSERT_TRUE(KommArchiveFile(conn, entries[1].name, 0));

    // Archive period, upload and the end of the transfer.
    ASSERT_TRUE(KommSetArchivePeriod(conn, EncodeDate(2020, 1, 1), EncodeDate(9999, 12, 31)));
    const auto period = f.sim.EventsOf(kCmdArchivePeriod);
    ASSERT_EQ(period.size(), 1u);
    EXPECT_EQ(period[0].archiveFrom, 1577836800u);
    EXPECT_EQ(period[0].archiveTo, 2147483647u);

    conn.FrameVariant = 1;
    std::string firmware;
    for (int i = 0; i < 5000; ++i) firmware.push_back(static_cast<char>(i % 251));
    const std::string local = WriteTextFile(f.Out() + "/NEU.BIN", firmware);
    ASSERT_TRUE(KommPrepareUpload(conn));
    ASSERT_TRUE(KommUploadFile(conn, local, nullptr, nullptr));
    EXPECT_EQ(ReadTextFile(f.folder + "/UPDATE/NEU.BIN"), firmware);
    EXPECT_EQ(f.sim.EventsOf(kCmdUploadBlock).size(), 4u);  // 1433 - 17 bytes a block
    ASSERT_TRUE(KommActivateUpload(conn));
    ASSERT_TRUE(KommFlashBootloader(conn));
    int readMs = 0, writeMs = 0;
    KommGetTimeouts(conn, &readMs, &writeMs);
    EXPECT_EQ(readMs, 1000);
    ASSERT_TRUE(KommEndTransfer(conn));
    ASSERT_TRUE(KommRestart(conn));
    EXPECT_TRUE(KommClose(conn, 0));
}

TEST(LinkWithSimulator, Misbehaviours) {
    SimulatorFixture f;
    f.AddFile("A.VEXU", 20000);
    const int port = f.sim.ListenTcp();
    struct Case {
        const char* what;
        TerminalFault fault;
        int32_t status;
    } cases[] = {
        {"silence", TerminalFault::Silence, KommNoHardware},
        {"garbage", TerminalFault::Garbage, KommTooFewNoStx},
        {"wrong check value", TerminalFault::WrongCheck, KommWrongChecksum},
        {"wrong sequence number", TerminalFault::WrongSequence, KommWrongMessageId},
        {"wrong device", TerminalFault::WrongDevice, KommWrongDevice},
        {"0x02 'a' 't'", TerminalFault::IsAlive, KommIsAlive},
        {"refusal", TerminalFault::Refuse, KommRefused},
        {"truncated reply", TerminalFault::Truncate, KommIncomplete},
    };
    TKommConnection conn;
    ASSERT_TRUE(KommOpenSocket(conn, "127.0.0.1", port, nullptr, 0));
    ASSERT_TRUE(KommSetTimeouts(conn, 300, 1000));
    uint8_t reply[KommFrameBufferSize];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.sim.SetFault(c.fault, kCmdIdentify, 1);
        EXPECT_FALSE(KommExchange(conn, kCmdIdentify, nullptr, 0, reply, sizeof reply));
        EXPECT_EQ(conn.Status, c.status);
        // The next exchange is clean again.
        EXPECT_TRUE(KommExchange(conn, kCmdIdentify, nullptr, 0, reply, sizeof reply));
    }

    // A command retries past a single fault.
    f.sim.SetFault(TerminalFault::WrongCheck, kCmdIdentify, 1);
    EXPECT_TRUE(KommIdentify(conn, nullptr, nullptr));
    EXPECT_EQ(f.sim.EventsOf(kCmdIdentify).size(), 2u * std::size(cases) + 2);

    // A hang-up in the middle of a download.
    conn.FrameVariant = 1;
    f.sim.SetHangUpAfter(5000);
    EXPECT_THROW(KommDownloadFileSized(conn, u"A.VEXU", 20000, f.Out(), nullptr, nullptr, 1),
                 EKommunikation);
    EXPECT_NE(conn.Status, KommOk);
    // What came before the hang-up stays in the file.
    const std::string partial = ReadTextFile(f.Out() + "/A.VEXU");
    EXPECT_GT(partial.size(), 1439u);
    EXPECT_LT(partial.size(), 5000u);
    EXPECT_EQ(partial, f.Content("A.VEXU").substr(0, partial.size()));
    KommClose(conn, 0);
    ASSERT_TRUE(KommOpenSocket(conn, "127.0.0.1", port, nullptr, 0));
    KommSetTimeouts(conn, 1000, 1000);
    conn.FrameVariant = 1;
    ASSERT_TRUE(KommDownloadFileSized(conn, u"A.VEXU", 20000, f.Out(), nullptr, nullptr, 1));
    EXPECT_EQ(ReadTextFile(f.Out() + "/A.VEXU"), f.Content("A.VEXU"));
    KommClose(conn, 0);
}

// The protocol-file fetch asks for a terminal path; the file lands under its last component.
TEST(LinkWithSimulator, ProtocolFileByItsTerminalPath) {
    SimulatorFixture f;
    f.AddFile("NutProtocol.TXT", 3000);
    const int port = f.sim.ListenTcp();
    TKommConnection conn;
    ASSERT_TRUE(KommOpenSocket(conn, "127.0.0.1", port, nullptr, 0));
    ASSERT_TRUE(KommSetTimeouts(conn, 1000, 1000));
    ASSERT_TRUE(
        KommDownloadFile(conn, u"/NutProtocol.TXT", 2000000, f.Out(), nullptr, nullptr, 0, 0));
    EXPECT_EQ(ReadTextFile(f.Out() + "/NutProtocol.TXT"), f.Content("NutProtocol.TXT"));
    const auto reads = f.sim.EventsOf(kCmdReadBlock);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads[0].name, "/NutProtocol.TXT");
    KommClose(conn, 0);
}

// A terminal that connected in, whose serving thread is stopped in the middle of a dialogue: the
// stop sets the abort request and closes the connection. Whether the dialogue is between two
// commands or waits for a reply, the command ends with the abort's status and raises nothing
// (the reset before the exchange meets the closed connection first).
TEST(LinkWithSimulator, AStoppedConnectedInLineEndsWithTheAbortStatus) {
    link_test::Listener listener;  // outlives the simulator, which dials it again and again
    SimulatorFixture f;
    f.sim.ConnectIn("127.0.0.1", listener.Port(), true);
    struct Case {
        const char* what;
        uint32_t request;
        bool awaitingReply;
        int32_t status;
    } cases[] = {
        {"stop between two commands", KommAbortStop, false, KommUserAbort},
        {"stop while a reply is awaited", KommAbortStop, true, KommUserAbort},
        {"interruption between two commands", KommAbortProgram, false, KommInterrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TServerClientWinSocket accepted(listener.Accept());
        TKommConnection conn;
        ASSERT_TRUE(KommOpenAcceptedSocket(conn, &accepted));
        ASSERT_TRUE(KommSetTimeouts(conn, 20000, 1000));
        ExpectIdentify(conn);
        const auto stop = [&] {
            conn.AbortRequest = c.request;
            accepted.Close();
        };
        std::thread stopper;
        if (c.awaitingReply) {
            f.sim.SetFault(TerminalFault::Silence, kCmdSetClock, 1);
            const size_t asked = f.sim.EventsOf(kCmdSetClock).size() + 1;
            stopper = std::thread([&, asked, reader = link_test::ThreadId()] {
                EXPECT_TRUE(f.sim.WaitForCommand(kCmdSetClock, asked));
                link_test::WaitUntilPolling(reader);
                stop();
            });
        } else {
            stop();
        }
        bool done = true;
        EXPECT_NO_THROW(done = KommSetClock(conn));
        if (stopper.joinable()) stopper.join();
        EXPECT_FALSE(done);
        EXPECT_EQ(conn.Status, c.status);
        // What the loader then raises names the abort.
        EXPECT_EQ(EKommunikation("Uhr stellen", conn).ExtendedText, KommStatusText(c.status));
        KommClose(conn, 0);
    }
}
