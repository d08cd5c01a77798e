// Opening and closing lines: COM lines on pseudo terminals, USB lines found through a sysfs tree,
// TCP connections, and aborts from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "link/ASYN.h"
#include "link/tests/LinkTestSupport.h"
#include "platform/Clock.h"
#include "platform/WinError.h"
#include "testing/TestRoot.h"

using namespace link_test;
namespace fs = std::filesystem;

// A read time-out that no test outlives: a read that an abort does not end makes the test hang.
constexpr int kEndless = 3600000;

namespace {

// The sysfs shape of a USB serial converter with line ttyUSB<index>.
void MakeUsbDevice(const testing_support::TestRoot& root, int index, const std::string& serial) {
    const std::string device =
        "sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(index + 1);
    const std::string tty = "ttyUSB" + std::to_string(index);
    const std::string port = device + "/1-" + std::to_string(index + 1) + ":1.0/" + tty;
    testing_support::WriteTextFile(root / (device + "/idVendor"), "0403\n");
    testing_support::WriteTextFile(root / (device + "/idProduct"), "cdf7\n");
    testing_support::WriteTextFile(root / (device + "/serial"), serial + "\n");
    testing_support::WriteTextFile(root / (port + "/tty/" + tty + "/dev"), "188:0\n");
    fs::create_directories(root / "sys/class/tty");
    fs::create_symlink("../../" + device.substr(4) + "/1-" + std::to_string(index + 1) + ":1.0/" +
                           tty + "/tty/" + tty,
                       root / ("sys/class/tty/" + tty));
}

std::string Answer23(const Frame& r) {
    return Reply(r, U16(3) + std::string("ID\0", 3) + U16(353));
}

}  // namespace

TEST(KommOpenCom, UnsupportedBaudAndMissingPort) {
    testing_support::TestRoot root;
    fs::create_directories(root / "dev");
    Pty pty(root / "dev/ttyS0");
    TKommConnection conn;
    EXPECT_FALSE(KommOpenCom(conn, 1, 12345, 3));
    EXPECT_EQ(conn.Status, KommComNotOpened);
    EXPECT_EQ(conn.Port.Handle, -1);
    EXPECT_EQ(conn.Port.LastError, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(conn.Open, 0u);
    EXPECT_TRUE(KommClose(conn, 0));

    EXPECT_FALSE(KommOpenCom(conn, 2, 115200, 3));
    EXPECT_EQ(conn.Port.LastError, ERROR_FILE_NOT_FOUND);
    const EKommunikation e("COM2", conn);
    EXPECT_EQ(e.ExtendedText.rfind("Comport konnte nicht geöffnet werden\nSystemfehler (2) : ", 0),
              0u);

    // Never opened: closing is harmless.
    TKommConnection fresh;
    EXPECT_TRUE(KommClose(fresh, 0));
}

TEST(KommOpenCom, ExchangeOverAPseudoTerminal) {
    testing_support::TestRoot root;
    fs::create_directories(root / "dev");
    Pty pty(root / "dev/ttyS0");
    TKommConnection conn;
    ASSERT_TRUE(KommOpenCom(conn, 1, 115200, 3));
    EXPECT_EQ(conn.Open, 1u);
    EXPECT_EQ(conn.Port.Dcb.ByteSize, 8);
    EXPECT_EQ(conn.Port.Dcb.Parity, 0);
    EXPECT_EQ(conn.Port.Dcb.StopBits, 0);

    // One user at a time.
    TKommConnection second;
    EXPECT_FALSE(KommOpenCom(second, 1, 115200, 3));
    EXPECT_EQ(second.Port.LastError, ERROR_ACCESS_DENIED);

    ASSERT_TRUE(KommSetTimeouts(conn, 5000, 3000));
    EXPECT_EQ(conn.Port.Timeouts.ReadIntervalTimeout, 1000u);
    int readMs = 0, writeMs = 0;
    ASSERT_TRUE(KommGetTimeouts(conn, &readMs, &writeMs));
    EXPECT_EQ(readMs, 5000);
    EXPECT_EQ(writeMs, 3000);

    {
        FakeTerminal terminal(pty.TakeMaster(), Answer23);
        AnsiString identity;
        uint16_t version = 0;
        ASSERT_TRUE(KommIdentify(conn, &identity, &version));
        EXPECT_EQ(identity, "ID");
        EXPECT_EQ(version, 353);
        // An abort ends a waiting read at once.
        ASSERT_TRUE(KommSetTimeouts(conn, kEndless, 3000));
        std::thread stopper([&, reader = ThreadId()] {
            WaitUntilPolling(reader);
            conn.AbortRequest = KommAbortStop;
            KommAbort(conn);
        });
        uint8_t frame[KommFrameBufferSize];
        EXPECT_FALSE(KommReceiveFrame(conn, frame, sizeof frame));
        stopper.join();
        EXPECT_FALSE(KommIdentify(conn, &identity, &version));
        EXPECT_EQ(conn.Status, KommUserAbort);
    }
    EXPECT_TRUE(KommClose(conn, 0));
    EXPECT_EQ(conn.Port.Handle, -1);
    EXPECT_EQ(conn.Open, 0u);
}

TEST(KommOpenCom, ReadAheadAndHangUp) {
    testing_support::TestRoot root;
    fs::create_directories(root / "dev");
    auto pty = std::make_unique<Pty>(root / "dev/ttyS2");
    TKommConnection conn;
    ASSERT_TRUE(KommOpenCom(conn, 3, 56000, 0x1B));  // 8 data bits, even parity, one stop bit
    EXPECT_EQ(conn.Port.Dcb.Parity, 2);
    KommSetTimeouts(conn, 200, 200);
    ASSERT_EQ(write(pty->Master(), "abc", 3), 3);
    EXPECT_EQ(KommReadByte(conn), 'a');
    EXPECT_EQ(conn.Port.TotalRead, 1u);
    ASSERT_TRUE(KommReset(conn));  // drops "bc" read ahead
    KommReadByte(conn);
    EXPECT_EQ(conn.Status, KommOk);
    EXPECT_EQ(conn.BytesRead, 0u);

    pty.reset();  // the terminal hangs up
    KommReadByte(conn);
    EXPECT_EQ(conn.Status, KommReadError);
    EXPECT_TRUE(KommClose(conn, 0));
}

TEST(KommOpenUsb, EntryPortAndTimeouts) {
    testing_support::TestRoot root;
    TKommConnection conn;
    EXPECT_FALSE(KommOpenUsb(conn, 0x0403, 0xCDF7, "DV12ABCD", 115200, 3));
    EXPECT_EQ(conn.Status, KommUsbNotInstalled);
    EXPECT_EQ(conn.Kind, vaUsbDirect);

    MakeUsbDevice(root, 0, "DV12ABCD");
    EXPECT_FALSE(KommOpenUsb(conn, 0x0403, 0xCDF7, "DV12ABCD", 115200, 3));
    EXPECT_EQ(conn.Status, KommUsbNotConnected);
    EXPECT_EQ(conn.Port.LastError, ERROR_FILE_NOT_FOUND);

    fs::create_directories(root / "dev");
    Pty pty(root / "dev/ttyUSB0");
    ASSERT_TRUE(KommOpenUsb(conn, 0x0403, 0xCDF7, "dv12abcd", 115200, 3));
    ASSERT_TRUE(KommSetTimeouts(conn, 5000, 3000));
    EXPECT_EQ(conn.Port.Timeouts.ReadIntervalTimeout, 5000u);
    EXPECT_EQ(conn.Port.Timeouts.ReadTotalTimeoutConstant, 5000u);
    EXPECT_TRUE(KommClose(conn, 0));
    EXPECT_FALSE(KommOpenUsb(conn, 0x0403, 0xCDF8, "DV12ABCD", 115200, 3));
    EXPECT_EQ(conn.Status, KommUsbNotInstalled);
}

TEST(KommOpenSocket, RefusedConnectionRaisesWithTheAddress) {
    testing_support::TestRoot root;
    int port;
    {
        Listener gone;
        port = gone.Port();
    }
    TKommConnection conn;
    try {
        KommOpenSocket(conn, "127.0.0.1", port, nullptr, 0);
        ADD_FAILURE() << "no exception";
    } catch (const EKommunikation& e) {
        EXPECT_EQ(e.Message, "TCP/IP-Verbindung öffnen");
        EXPECT_EQ(e.Status, KommSocketNotOpened);
        EXPECT_NE(e.ExtendedText.find("\nAdresse:127.0.0.1:" + std::to_string(port)),
                  std::string::npos)
            << e.ExtendedText;
    }
    EXPECT_EQ(conn.Status, KommSocketNotOpened);
    EXPECT_EQ(conn.ClientSocket, nullptr);
    EXPECT_TRUE(KommClose(conn, 0));
}

TEST(KommOpenSocket, AbortWhileConnectingGives16WithoutException) {
    testing_support::TestRoot root;
    // A listener whose queue is full drops further connection requests: connect waits.
    Listener full(0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(full.Port()));
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(s);
    }

    // The connect's time limit never ends on a clock that stands still: only the abort can.
    platform::TestClock clock;
    TKommConnection conn;
    auto open = std::async(std::launch::async, [&] {
        return KommOpenSocket(conn, "127.0.0.1", full.Port(), nullptr, 0);
    });
    // The open forgets an abort that came before it: abort until it ends.
    while (open.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        conn.AbortRequest = KommAbortStop;
        KommAbort(conn);
    }
    EXPECT_FALSE(open.get());  // no exception
    EXPECT_EQ(conn.Status, KommUserAbort);
    EXPECT_EQ(conn.ClientSocket, nullptr);
    EXPECT_TRUE(KommClose(conn, 0));
    for (int s : fillers) close(s);
}

TEST(KommOpenSocket, AbortEndsABlockedRead) {
    testing_support::TestRoot root;
    TKommConnection conn;
    TcpLine line(conn, kEndless);
    std::thread stopper([&, reader = ThreadId()] {
        WaitUntilPolling(reader);
        conn.AbortRequest = KommAbortStop;
        KommAbort(conn);
    });
    KommReadByte(conn);
    stopper.join();
    EXPECT_EQ(conn.Status, KommSocketBroken);
    // The exchange that follows ends with the abort status, without a reset error.
    uint8_t reply[KommFrameBufferSize];
    EXPECT_FALSE(KommExchange(conn, 23, nullptr, 0, reply, sizeof reply));
    EXPECT_EQ(conn.Status, KommUserAbort);
    EXPECT_TRUE(KommClose(conn, 0));
    // The next open forgets the abort.
    TcpLine again(conn, 100);
    EXPECT_EQ(conn.AbortRequest, 0u);
    FakeTerminal terminal(again.TakePeer(), Answer23);
    EXPECT_TRUE(KommIdentify(conn, nullptr, nullptr));
    KommClose(conn, 0);
}

TEST(KommOpenAcceptedSocket, ConnectedInLine) {
    testing_support::TestRoot root;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    TServerClientWinSocket accepted(fds[0]);
    TKommConnection conn;
    ASSERT_TRUE(KommOpenAcceptedSocket(conn, &accepted));
    EXPECT_EQ(conn.Kind, vaConnectedIn);
    {
        FakeTerminal terminal(fds[1], Answer23);
        EXPECT_TRUE(KommIdentify(conn, nullptr, nullptr));
        EXPECT_TRUE(KommClose(conn, 0));
        EXPECT_FALSE(accepted.Connected());
        EXPECT_EQ(conn.Stream, nullptr);
    }
    TServerClientWinSocket closed(-1);
    closed.Close();
    EXPECT_THROW(KommOpenAcceptedSocket(conn, &closed), EKommunikation);
    EXPECT_EQ(conn.Status, KommOk);
}

TEST(KommClose, ModemLineAndUnknownKind) {
    struct Line : TKommLine {
        std::vector<AnsiString>* texts;
        ~Line() override { HangupCall(); }
        void ProgressMessage(const AnsiString& text) override { texts->push_back(text); }
    };
    std::vector<AnsiString> texts;
    TKommConnection conn;
    conn.Kind = vaModem;
    auto* line = new Line;
    line->texts = &texts;
    line->LineHandle = 1;
    line->CallHandle = 1;
    line->RemoteParty = "0711";
    conn.Line = line;
    EXPECT_TRUE(KommClose(conn, 0));
    EXPECT_EQ(conn.Line, nullptr);
    EXPECT_EQ(texts, std::vector<AnsiString>{"Verbindung zu 0711 beendet - Ok!"});

    conn.Kind = vaProtocolFiles;
    EXPECT_FALSE(KommClose(conn, 0));
    EXPECT_EQ(conn.Status, KommUnknownKind);
    EXPECT_FALSE(KommWrite(conn, "x", 1, 0));
    EXPECT_EQ(conn.Status, KommUnknownKind);

    EXPECT_EQ(ETAPILine("HangupCall - lineDrop", static_cast<int>(0x80000048)).Message,
              "HangupCall - lineDrop - lineError LINEERR_OPERATIONFAILED (80000048)");
    EXPECT_EQ(LineErrorName(static_cast<int>(0x80000004)), "LINEERR Unused constant, ERROR!!");
    EXPECT_EQ(LineErrorName(0), "LINEERR_NOERROR");
    EXPECT_EQ(LineErrorName(static_cast<int>(0x80000056)), "LINEERR_NOMULTIPLEINSTANCE");
}
