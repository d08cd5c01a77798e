// Check value, TCP messages, link errors, and frames over a real TCP line.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "link/ASYN.h"
#include "link/internal/FrameAssembler.h"
#include "link/tests/LinkTestSupport.h"
#include "platform/Clock.h"
#include "testing/TestRoot.h"

using namespace link_test;
using testing_support::EncodeFrame;

TEST(KommChecksum, CheckValues) {
    EXPECT_EQ(KommChecksum("abc", 3), 0x00AB);
    EXPECT_EQ(KommChecksum("123456789", 9), 0x53C5);
    EXPECT_EQ(KommChecksum("", 0), 0);
}

// Eight bytes at a time against the terminal side's value, computed step by step: every length
// up to three groups and a tail, and whole long frames, over random bytes.
TEST(KommChecksum, SameAsStepByStep) {
    std::mt19937 random(35);
    std::vector<int> lengths;
    for (int n = 0; n <= 40; ++n) lengths.push_back(n);
    for (int n : {255, 256, 1441}) lengths.insert(lengths.end(), 20, n);
    for (int n : lengths) {
        std::string bytes(static_cast<size_t>(n), '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        ASSERT_EQ(KommChecksum(bytes.data(), n), testing_support::FrameChecksum(bytes))
            << "length " << n;
    }
    // Bytes with every bit set: a carry out of the low byte at every step.
    const std::string ones(1441, '\xFF');
    EXPECT_EQ(KommChecksum(ones.data(), 1441), testing_support::FrameChecksum(ones));
}

TEST(TcpMessage, LayoutAndLimits) {
    const AnsiString m = BuildTcpMessage(15, "abc", 3, 7777);
    EXPECT_EQ(m, std::string("\x02") + "7777150003abc84AF");
    EXPECT_EQ(m.size(), 18u);  // 15 + 3 data bytes
    EXPECT_THROW(BuildTcpMessage(29, "abc", 3, 7777), Exception);
    const std::string big(10000, 'x');
    EXPECT_THROW(BuildTcpMessage(15, big.data(), 10000, 7777), Exception);
    try {
        BuildTcpMessage(29, "", 0, 1);
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Ungültige TCP/IP-Funktion  ('29')");
    }
}

TEST(EKommunikation, ExtendedTexts) {
    const EKommunikation com("Öffnen", 2, KommComNotOpened);
    EXPECT_EQ(com.Status, 17);
    EXPECT_EQ(com.WindowsError, 2);
    EXPECT_EQ(
        com.ExtendedText.rfind("Comport konnte nicht geöffnet werden\nSystemfehler (2) : ", 0), 0u)
        << com.ExtendedText;
    EXPECT_GT(com.ExtendedText.size(), 60u);  // the system text of error 2 follows

    EXPECT_EQ(EKommunikation("x", 5, KommUserAbort).ExtendedText, "Abbruch durch Benutzer");
    TKommConnection conn;
    EXPECT_EQ(EKommunikation("x", "Einzelheit", conn).ExtendedText, "");  // status 0
    conn.Status = KommSocketNotOpened;
    EXPECT_EQ(EKommunikation("x", "Einzelheit", conn).ExtendedText,
              "Socket konnte nicht geöffnet werden\nEinzelheit");
    const EKommunikation detail("x", "");
    EXPECT_EQ(detail.Status, 13);
    EXPECT_EQ(detail.ExtendedText, "");
    EXPECT_EQ(EKommunikation("x", "Grund").ExtendedText, "\nGrund");
    EXPECT_EQ(KommStatusText(69), "");
}

namespace {

std::string ReadExactly(int fd, size_t count) {
    std::string bytes;
    char buffer[2048];
    while (bytes.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

bool Quiet(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 100) == 0;
}

}  // namespace

TEST(KommSendFrame, FrameLimitsPerVariant) {
    testing_support::TestRoot root;
    TKommConnection conn;
    TcpLine line(conn);
    const std::string payload(1442, 'p');

    ASSERT_TRUE(KommSendFrame(conn, 7, payload.data(), 243));
    const std::string shortFrame = ReadExactly(line.Peer(), 250);
    Frame frame;
    ASSERT_TRUE(testing_support::DecodeFrame(shortFrame, frame));
    EXPECT_FALSE(frame.longFrame);
    EXPECT_TRUE(frame.CheckOk());
    EXPECT_EQ(frame.sequence, 1);
    EXPECT_EQ(frame.payload.size(), 243u);
    EXPECT_FALSE(KommSendFrame(conn, 7, payload.data(), 244));
    EXPECT_EQ(conn.Status, KommOverflow);
    EXPECT_TRUE(Quiet(line.Peer()));

    conn.FrameVariant = 1;
    ASSERT_TRUE(KommSendFrame(conn, 7, payload.data(), 1441));
    const std::string longFrame = ReadExactly(line.Peer(), 1450);
    ASSERT_TRUE(testing_support::DecodeFrame(longFrame, frame));
    EXPECT_TRUE(frame.longFrame);
    EXPECT_TRUE(frame.CheckOk());
    EXPECT_EQ(frame.sequence, 2);
    EXPECT_FALSE(KommSendFrame(conn, 7, payload.data(), 1442));
    EXPECT_EQ(conn.Status, KommOverflow);

    conn.FrameVariant = 2;
    uint8_t reply[KommFrameBufferSize];
    EXPECT_FALSE(KommExchange(conn, 23, nullptr, 0, reply, sizeof reply));
    EXPECT_EQ(conn.Status, KommProtocolNotSupported);
    EXPECT_TRUE(Quiet(line.Peer()));

    // The sequence number wraps from 255 to 0.
    conn.FrameVariant = 0;
    conn.SequenceCounter = 255;
    ASSERT_TRUE(KommSendFrame(conn, 7, nullptr, 0));
    ASSERT_TRUE(testing_support::DecodeFrame(ReadExactly(line.Peer(), 7), frame));
    EXPECT_EQ(frame.sequence, 0);
    KommClose(conn, 0);
}

// One exchange of command 23 against a reply made from the request.
struct ReplyCase {
    const char* what;
    std::function<std::string(const Frame&)> reply;
    int32_t status;
};

TEST(KommExchange, ReplyStatuses) {
    testing_support::TestRoot root;
    const std::string good("\x05\x00hallo", 7);
    const std::vector<ReplyCase> cases = {
        {"good reply", [&](const Frame& r) { return Reply(r, good); }, KommOk},
        {"long reply to a short request",
         [&](const Frame& r) { return EncodeFrame(true, r.command + 1, r.sequence, good); },
         KommOk},
        {"previous sequence number",
         [&](const Frame& r) { return EncodeFrame(false, r.command + 1, r.sequence - 1, good); },
         KommWrongMessageId},
        {"wrong check value",
         [&](const Frame& r) {
             std::string f = Reply(r, good);
             f.back() ^= 1;
             return f;
         },
         KommWrongChecksum},
        {"device 2",
         [&](const Frame& r) { return EncodeFrame(false, r.command + 1, r.sequence, good, 2); },
         KommWrongDevice},
        {"refused", [&](const Frame& r) { return Reply(r, "", 0); }, KommRefused},
        {"other command", [&](const Frame& r) { return Reply(r, "", 99); }, KommWrongCommand},
        {"garbage of 1001 bytes", [](const Frame&) { return std::string(1001, 'g'); },
         KommTooManyNoStx},
        {"500 bytes of garbage, then silence", [](const Frame&) { return std::string(500, 'g'); },
         KommTooFewNoStx},
        {"silence", [](const Frame&) { return std::string(); }, KommNoHardware},
        {"frame begun, then silence", [&](const Frame& r) { return Reply(r, good).substr(0, 6); },
         KommIncomplete},
        {"is alive",
         [](const Frame&) {
             return std::string(
                 "\x02"
                 "at");
         },
         KommIsAlive},
        {"length field below 2",
         [](const Frame&) { return std::string("\x02\x01\x01\x18\x01\x00\x00", 7); },
         KommBadLength},
        {"long frame beyond the buffer",
         [](const Frame&) {
             std::string f("\x02\x01\xFF\xFF\x0F", 5);
             return f + std::string(2000, '\x02');
         },
         KommOverflow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TKommConnection conn;
        TcpLine line(conn, 200);
        FakeTerminal terminal(line.TakePeer(), c.reply);
        uint8_t reply[KommFrameBufferSize];
        EXPECT_EQ(KommExchange(conn, 23, nullptr, 0, reply, sizeof reply), c.status == KommOk);
        EXPECT_EQ(conn.Status, c.status);
        if (c.status == KommOk) {
            EXPECT_EQ(KommFrameCommand(reply), 24);
            EXPECT_EQ(KommFramePayloadLength(reply), 7);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(KommFramePayload(reply)), 7), good);
        }
        KommClose(conn, 0);
    }
}

TEST(KommExchangeRetry, IsAliveBecomesNoHardwareAfterTheRetries) {
    testing_support::TestRoot root;
    TKommConnection conn;
    TcpLine line(conn, 200);
    FakeTerminal terminal(line.TakePeer(), [](const Frame&) {
        return std::string(
            "\x02"
            "at");
    });
    platform::TestClock clock;
    uint8_t reply[KommFrameBufferSize];
    auto retry = std::async(std::launch::async, [&] {
        return KommExchangeRetry(conn, 23, nullptr, 0, reply, sizeof reply, 3);
    });
    // A pause of 2000 ms follows each of the first three attempts.
    for (size_t attempt = 1; attempt <= 3; ++attempt) {
        terminal.WaitForRequests(attempt);
        clock.WaitForSleepers(1);
        EXPECT_EQ(retry.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        clock.Advance(2000);
    }
    EXPECT_FALSE(retry.get());
    EXPECT_EQ(clock.MonotonicMs(), 6000);
    EXPECT_EQ(conn.Status, KommNoHardware);
    EXPECT_EQ(terminal.Requests().size(), 4u);
    // Every attempt carries a new sequence number.
    const auto requests = terminal.Requests();
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].sequence, i + 1);
    KommClose(conn, 0);
}

TEST(KommExchangeRetry, AbortEndsTheRetriesWithStatus16) {
    testing_support::TestRoot root;
    TKommConnection conn;
    TcpLine line(conn, 5000);
    FakeTerminal terminal(line.TakePeer(), [](const Frame&) { return std::string(); });
    platform::TestClock clock;  // a retry pause would wait for the test
    uint8_t reply[KommFrameBufferSize];
    auto retry = std::async(std::launch::async, [&] {
        return KommExchangeRetry(conn, 23, nullptr, 0, reply, sizeof reply, 3);
    });
    terminal.WaitForRequests(1);
    conn.AbortRequest = KommAbortStop;
    KommAbort(conn);
    while (retry.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (clock.Sleepers() > 0) {
            ADD_FAILURE() << "a pause after the abort";
            clock.Advance(2000);
        }
    }
    EXPECT_FALSE(retry.get());
    EXPECT_EQ(conn.Status, KommUserAbort);
    EXPECT_EQ(terminal.Requests().size(), 1u);
    KommClose(conn, 0);
}

TEST(KommReadByte, TimeOutIsNoErrorAndAClosingPeerGives50) {
    testing_support::TestRoot root;
    TKommConnection conn;
    TcpLine line(conn, 100);
    KommReadByte(conn);
    EXPECT_EQ(conn.Status, KommOk);
    EXPECT_EQ(conn.BytesRead, 0u);

    ASSERT_EQ(write(line.Peer(), "xy", 2), 2);
    EXPECT_EQ(KommReadByte(conn), 'x');
    EXPECT_EQ(conn.BytesRead, 1u);
    // The reset drops the byte that was read ahead.
    EXPECT_TRUE(KommReset(conn));
    KommReadByte(conn);
    EXPECT_EQ(conn.BytesRead, 0u);

    close(line.TakePeer());
    KommReadByte(conn);
    EXPECT_EQ(conn.Status, KommSocketBroken);
    EXPECT_EQ(conn.BytesRead, 0u);
    EXPECT_THROW(KommReset(conn), EKommunikation);
    EXPECT_EQ(conn.Status, KommResetError);
    KommClose(conn, 0);
}

TEST(SocketReset, QuietStreamAndSenderBeyondTheTime) {
    testing_support::TestRoot root;
    TKommConnection conn;
    TcpLine line(conn);
    EXPECT_FALSE(SocketReset(conn.Stream, 1));

    // What is pending is dropped until the line is quiet.
    const std::string pending(100000, 'z');
    ASSERT_EQ(send(line.Peer(), pending.data(), pending.size(), 0),
              static_cast<ssize_t>(pending.size()));
    ASSERT_TRUE(conn.Stream->WaitForData(-1));
    EXPECT_FALSE(SocketReset(conn.Stream, 5));
    KommReadByte(conn);
    EXPECT_EQ(conn.BytesRead, 0u);

    // Bytes that still arrive when the time is used up (0 seconds: at once).
    ASSERT_EQ(send(line.Peer(), "zz", 2, 0), 2);
    ASSERT_TRUE(conn.Stream->WaitForData(-1));
    try {
        SocketReset(conn.Stream, 0);
        ADD_FAILURE() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Message, "Timeout bei Socket-Reset");
    }
    KommClose(conn, 0);
}

TEST(KommWrite, SerialDeviceServerWrapsFramesInTcpMessages) {
    testing_support::TestRoot root;
    TKommConnection conn;
    TcpLine line(conn);
    conn.Kind = vaComServer;
    ASSERT_TRUE(KommSendFrame(conn, 23, nullptr, 0));
    EXPECT_EQ(conn.BytesWritten, 19);
    const std::string message = ReadExactly(line.Peer(), 34);
    unsigned id = 0, function = 0;
    std::string data;
    ASSERT_TRUE(testing_support::DecodeTcpMessage(message, id, function, data)) << message;
    EXPECT_EQ(id, 7777u);
    EXPECT_EQ(function, 15u);
    EXPECT_EQ(data.substr(0, 12), "000000000007");
    Frame frame;
    ASSERT_TRUE(testing_support::DecodeFrame(data.substr(12), frame));
    EXPECT_EQ(frame.command, 23);
    conn.Kind = vaTcpIp;
    KommClose(conn, 0);
}

TEST(KommFrameAssembler, ChunksAndSingleBytesEndAlike) {
    const std::string frame = EncodeFrame(true, 24, 7, std::string(300, 'f'));
    const struct Case {
        const char* what;
        std::string bytes;
        uint16_t size;
        int32_t outcome;
        size_t used;
    } cases[] = {
        {"1000 bytes before the start byte", std::string(1000, 'g') + frame + "rest", 1450, KommOk,
         1000 + frame.size()},
        {"1001 bytes before the start byte", std::string(1001, 'g') + frame, 1450, KommTooManyNoStx,
         1001},
        {"frame beyond the buffer", frame, 100, KommOverflow, 101},
        {"frame that fills the buffer", frame, static_cast<uint16_t>(frame.size()), KommOk,
         frame.size()},
        {"is alive",
         "\x02"
         "at" +
             frame,
         1450, KommIsAlive, 3},
        {"frame begun", frame.substr(0, 200), 1450, KommFrameAssembler::kNeedMore, 200},
    };
    for (const auto& c : cases) {
        for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
            for (const bool inPlace : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk) +
                             (inPlace ? ", in place" : ""));
                uint8_t buffer[KommFrameBufferSize];
                KommFrameAssembler assembler(buffer, c.size, 7);
                const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
                int32_t outcome = KommFrameAssembler::kNeedMore;
                size_t taken = 0;
                while (taken < c.bytes.size() && outcome == KommFrameAssembler::kNeedMore) {
                    size_t used = 0;
                    const size_t n = std::min(chunk, c.bytes.size() - taken);
                    outcome = chunk == 1 ? (used = 1, assembler.Feed(data[taken]))
                              : inPlace  ? assembler.FeedInPlace(data + taken, n, &used)
                                         : assembler.Feed(data + taken, n, &used);
                    taken += used;
                }
                EXPECT_EQ(outcome, c.outcome);
                EXPECT_EQ(taken, c.used);
                EXPECT_EQ(assembler.Count(), static_cast<int>(c.used));
                if (outcome == KommOk) {
                    EXPECT_EQ(
                        std::string(reinterpret_cast<const char*>(assembler.Frame()), frame.size()),
                        frame);
                    // A whole frame at the start of the bytes is not copied.
                    const bool whole = inPlace && chunk >= c.bytes.size() && c.bytes[0] == '\x02';
                    EXPECT_EQ(assembler.Frame() == data, whole);
                }
                if (outcome == KommFrameAssembler::kNeedMore) {
                    EXPECT_EQ(assembler.QuietStatus(), KommIncomplete);
                }
            }
        }
    }
}

TEST(KommReceiveFrame, BytesBehindAFrameStayOnTheLine) {
    testing_support::TestRoot root;
    TKommConnection conn;
    TcpLine line(conn, 1000);
    const std::string two = EncodeFrame(false, 24, 0, "eins") + EncodeFrame(false, 24, 0, "zwei");
    ASSERT_EQ(write(line.Peer(), two.data(), two.size()), static_cast<ssize_t>(two.size()));
    uint8_t frame[KommFrameBufferSize];
    for (const char* payload : {"eins", "zwei"}) {
        ASSERT_TRUE(KommReceiveFrame(conn, frame, sizeof frame)) << conn.Status;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(KommFramePayload(frame)), 4), payload);
    }
    KommClose(conn, 0);
}

// The receive ends once 60 s have passed on the clock since it began, whatever the line does.
TEST(KommReceiveFrame, ReplyTimeLimitOnTheClock) {
    testing_support::TestRoot root;
    const std::string reply = EncodeFrame(false, 24, 0, "hallo");
    const std::pair<int, int32_t> cases[] = {{59999, KommOk}, {60000, KommIncomplete}};
    for (const auto& [advance, status] : cases) {
        SCOPED_TRACE(advance);
        TKommConnection conn;
        TcpLine line(conn, 3600000);
        platform::TestClock clock;
        std::atomic<pid_t> reader{0};
        auto receive = std::async(std::launch::async, [&] {
            reader = ThreadId();
            uint8_t frame[KommFrameBufferSize];
            KommReceiveFrame(conn, frame, sizeof frame);
            return conn.Status;
        });
        ASSERT_EQ(write(line.Peer(), reply.data(), 3), 3);
        // The first bytes are taken and the receive waits for more.
        int pending = 1;
        while (pending > 0 && ioctl(conn.Stream->Handle(), FIONREAD, &pending) == 0)
            std::this_thread::yield();
        while (reader == 0) std::this_thread::yield();
        WaitUntilPolling(reader);
        clock.Advance(advance);
        ASSERT_EQ(write(line.Peer(), reply.data() + 3, reply.size() - 3),
                  static_cast<ssize_t>(reply.size() - 3));
        EXPECT_EQ(receive.get(), status);
        KommClose(conn, 0);
    }
}
