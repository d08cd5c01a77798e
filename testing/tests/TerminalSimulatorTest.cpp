#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>

#include "testing/Processes.h"
#include "testing/TerminalFrames.h"
#include "testing/TerminalSimulator.h"
#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// ---- A tiny PC side, written by hand: frames out, replies read field by field ----------------

std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

std::string U16(unsigned v) {
    return Bytes({int(v & 0xFF), int((v >> 8) & 0xFF)});
}
std::string U32(unsigned v) {
    return U16(v & 0xFFFF) + U16(v >> 16);
}
unsigned GetU16(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8);
}
unsigned GetU32(const std::string& s, size_t at) {
    return GetU16(s, at) | (GetU16(s, at + 2) << 16);
}

// Reads what arrives until the line stays quiet for quietMs; closed = the peer hung up.
std::string ReadUntilQuiet(int fd, int quietMs, bool* closed = nullptr) {
    std::string got;
    if (closed) *closed = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0) return got;
        char buf[2048];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN) continue;
            if (closed) *closed = true;
            return got;
        }
        got.append(buf, static_cast<size_t>(n));
    }
}

bool ReadExact(int fd, size_t count, std::string& out) {
    while (out.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) return false;
        char buf[2048];
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - out.size()));
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) return false;
        out.append(buf, static_cast<size_t>(n));
    }
    return true;
}

struct Reply {
    bool ok = false;  // a whole frame with a good check value arrived
    bool longFrame = false;
    int device = -1, command = -1, sequence = -1;
    std::string payload;
    size_t total = 0;
};

Reply ReadReply(int fd) {
    Reply r;
    std::string f;
    if (!ReadExact(fd, 3, f) || f[0] != 0x02) return r;
    r.longFrame = static_cast<uint8_t>(f[2]) == 0xFF;
    if (r.longFrame && !ReadExact(fd, 5, f)) return r;
    const size_t header = r.longFrame ? 5 : 3;
    const size_t length = r.longFrame ? GetU16(f, 3) : static_cast<uint8_t>(f[2]);
    if (!ReadExact(fd, header + length + 2, f)) return r;
    r.device = static_cast<uint8_t>(f[1]);
    r.command = static_cast<uint8_t>(f[header]);
    r.sequence = static_cast<uint8_t>(f[header + 1]);
    r.payload = f.substr(header + 2, length - 2);
    const unsigned hi = static_cast<uint8_t>(f[header + length + (r.longFrame ? 1 : 0)]);
    const unsigned lo = static_cast<uint8_t>(f[header + length + (r.longFrame ? 0 : 1)]);
    r.ok = ((hi << 8) | lo) == FrameChecksum(f.data() + header, length);
    r.total = f.size();
    return r;
}

class Pc {
  public:
    explicit Pc(int fd) : fd_(fd) {}
    ~Pc() { ::close(fd_); }
    int fd() const { return fd_; }
    void Send(const std::string& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    Reply Exchange(int command, const std::string& payload = "", bool longFrame = false) {
        Send(EncodeFrame(longFrame, static_cast<uint8_t>(command), ++sequence_, payload));
        return ReadReply(fd_);
    }
    uint8_t sequence_ = 0;

  private:
    int fd_;
};

int ConnectTcp(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

int OpenSerial(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0) << path;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

std::string ReadReq(unsigned offset, unsigned max, const std::string& nameWithNul) {
    return U32(offset) + U16(max) + U16(static_cast<unsigned>(nameWithNul.size())) + nameWithNul;
}

std::string WideZ(const std::u16string& s) {
    std::string b;
    for (char16_t c : s) b += U16(c);
    return b + U16(0);
}

const std::string kIdentity = "02:00:00:12:AB:CD";

// An identify while a hang-up after n bytes is pending: n bytes come, then the line drops.
void ExpectHangUp(TerminalSimulator& sim, Pc& pc, long bytes) {
    sim.SetHangUpAfter(bytes);
    pc.Send(EncodeFrame(false, kCmdIdentify, ++pc.sequence_, ""));
    bool closed = false;
    EXPECT_EQ(ReadUntilQuiet(pc.fd(), 2000, &closed).size(), static_cast<size_t>(bytes));
    EXPECT_TRUE(closed);
}

struct Terminal : ::testing::Test {
    TestRoot root;
    std::string folder = root / "terminal";
    Terminal() { fs::create_directories(folder); }
    TerminalOptions Options(uint16_t firmware = 353) {
        TerminalOptions o;
        o.folder = folder;
        o.firmware = firmware;
        return o;
    }
};

}  // namespace

// ---- Frames and check values ------------------------------------------------------------------

TEST(TerminalFrames, CheckValuesAndLayout) {
    EXPECT_EQ(FrameChecksum(std::string("abc")), 0x00AB);
    EXPECT_EQ(FrameChecksum(std::string("123456789")), 0x53C5);
    EXPECT_EQ(FrameChecksum(std::string()), 0);

    // Check value of {0x17, 0x01} is 0x002F: high byte first short, low byte first long.
    EXPECT_EQ(EncodeFrame(false, 23, 1, ""), Bytes({0x02, 0x01, 0x02, 0x17, 0x01, 0x00, 0x2F}));
    EXPECT_EQ(EncodeFrame(true, 23, 1, ""),
              Bytes({0x02, 0x01, 0xFF, 0x02, 0x00, 0x17, 0x01, 0x2F, 0x00}));
    EXPECT_EQ(EncodeFrame(false, 5, 9, std::string(243, 'x')).size(), 250u);
    EXPECT_EQ(EncodeFrame(true, 5, 9, std::string(1441, 'x')).size(), 1450u);

    const std::string msg = TcpMessage(7777, 15, "abc");
    EXPECT_EQ(msg,
              "\x02"
              "7777150003abc84AF");
    EXPECT_EQ(FrameChecksum(msg.substr(1, 13)), 0x84AF);
    unsigned id, fn;
    std::string data;
    ASSERT_TRUE(DecodeTcpMessage(msg, id, fn, data));
    EXPECT_EQ(id, 7777u);
    EXPECT_EQ(fn, 15u);
    EXPECT_EQ(data, "abc");
    EXPECT_FALSE(
        DecodeTcpMessage("\x02"
                         "7777150003abc84AE",
                         id, fn, data));
    EXPECT_THROW(TcpMessage(7777, 29, "abc"), std::invalid_argument);
    EXPECT_THROW(TcpMessage(7777, 15, std::string(10000, 'a')), std::invalid_argument);
    EXPECT_THROW(TcpMessage(10000, 15, "abc"), std::invalid_argument);
}

TEST(TerminalFrames, ReaderFindsFramesInNoise) {
    const std::string shortFrame = EncodeFrame(false, 23, 7, "xy");
    const std::string longFrame = EncodeFrame(true, 41, 8, std::string(1441, 'z'));
    const std::string wrapped =
        TcpMessage(7777, 15, "00000000" + std::string("0007") + EncodeFrame(false, 5, 9, ""));
    // Noise, a start byte with an impossible length, then the frames.
    const std::string stream = "noise" + Bytes({0x02, 0x01, 0x00}) + shortFrame + longFrame +
                               wrapped + EncodeFrame(false, 23, 10, "", 1).substr(0, 4);
    FrameReader reader;
    std::vector<Frame> frames;
    Frame f;
    for (char c : stream)
        if (reader.Feed(static_cast<uint8_t>(c), f)) frames.push_back(f);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].command, 23);
    EXPECT_EQ(frames[0].sequence, 7);
    EXPECT_EQ(frames[0].payload, "xy");
    EXPECT_TRUE(frames[0].CheckOk());
    EXPECT_TRUE(frames[1].longFrame);
    EXPECT_EQ(frames[1].payload.size(), 1441u);
    EXPECT_TRUE(frames[1].CheckOk());
    EXPECT_TRUE(frames[2].wrapped);
    EXPECT_EQ(frames[2].command, 5);
    EXPECT_TRUE(reader.Pending());
}

// ---- Identify, directory, download, upload ------------------------------------------------------

TEST_F(Terminal, IdentifyCarriesIdAndVersion) {
    TerminalSimulator sim(Options());
    Pc pc(ConnectTcp(sim.ListenTcp()));
    Reply r = pc.Exchange(kCmdIdentify);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.longFrame);
    EXPECT_EQ(r.device, 1);
    EXPECT_EQ(r.command, 24);
    EXPECT_EQ(r.sequence, 1);
    EXPECT_EQ(r.payload, U16(18) + kIdentity + std::string(1, '\0') + U16(353));

    Reply longReply = pc.Exchange(kCmdIdentify, "", true);
    EXPECT_TRUE(longReply.ok && longReply.longFrame);
    EXPECT_EQ(longReply.sequence, 2);

    sim.SetFirmware(199);
    TerminalOptions noVersion = Options();
    noVersion.reportVersion = false;
    TerminalSimulator old(noVersion);
    Pc pc2(ConnectTcp(old.ListenTcp()));
    EXPECT_EQ(pc2.Exchange(kCmdIdentify).payload, U16(18) + kIdentity + std::string(1, '\0'));

    auto events = sim.EventsOf(kCmdIdentify);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].reply, 24);
    EXPECT_TRUE(events[1].longFrame);
}

TEST_F(Terminal, ListsReadsAndArchivesFiles) {
    std::string content(3000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 13);
    WriteTextFile(folder + "/A.VXU", content);
    WriteTextFile(folder + "/B\xC3\xA9.VXU", "bb");  // "Bé.VXU"
    WriteTextFile(folder + "/NutProtocol.TXT", "log line\r\n");
    fs::create_directories(folder + "/UPDATE");
    utimbuf times{1700000000, 1700000000};
    ::utime((folder + "/A.VXU").c_str(), &times);

    TerminalSimulator sim(Options());
    Pc pc(ConnectTcp(sim.ListenTcp()));

    // ANSI walk: size, flag, time, name byte count without terminator, Windows-1252 name.
    Reply first = pc.Exchange(kCmdFindFirst);
    EXPECT_EQ(first.command, 12);
    EXPECT_EQ(first.payload, U32(3000) + U32(0) + U32(1700000000) + U16(5) + "A.VXU");
    Reply next = pc.Exchange(kCmdFindNext);
    EXPECT_EQ(next.payload, U32(2) + U32(0) + next.payload.substr(8, 4) + U16(6) + "B\xE9.VXU");
    EXPECT_EQ(pc.Exchange(kCmdFindNext).payload, "");
    // UTF-16 walk.
    pc.Exchange(kCmdFindFirstWide);
    Reply wide = pc.Exchange(kCmdFindNextWide);
    EXPECT_EQ(wide.command, 40);
    EXPECT_EQ(wide.payload.substr(12), U16(12) + WideZ(u"B\u00e9.VXU").substr(0, 12));

    // Sized download in short frames, 200 bytes a block.
    std::string got;
    for (unsigned offset = 0; offset < content.size();) {
        Reply block =
            pc.Exchange(kCmdReadBlockSized, ReadReq(offset, 200, std::string("A.VXU") + '\0'));
        ASSERT_EQ(block.command, 16);
        ASSERT_EQ(GetU16(block.payload, 0) + 2, block.payload.size());
        got += block.payload.substr(2);
        offset += GetU16(block.payload, 0);
        if (GetU16(block.payload, 0) == 0) break;
    }
    EXPECT_EQ(got, content);
    // Long frames: 1439 data bytes fill the 1441-byte payload, a 1450-byte frame.
    Reply full = pc.Exchange(kCmdReadBlockWide, ReadReq(0, 1439, WideZ(u"/A.VXU")), true);
    EXPECT_EQ(full.command, 42);
    EXPECT_EQ(full.total, 1450u);
    EXPECT_EQ(full.payload.substr(2), content.substr(0, 1439));
    // A short frame holds at most 241 data bytes; past the end comes an empty block.
    EXPECT_EQ(
        GetU16(pc.Exchange(kCmdReadBlock, ReadReq(0, 1000, "A.VXU" + std::string(1, '\0'))).payload,
               0),
        241u);
    EXPECT_EQ(
        pc.Exchange(kCmdReadBlock, ReadReq(5000, 200, "A.VXU" + std::string(1, '\0'))).payload,
        U16(0));
    // The terminal's own log is readable but not listed.
    EXPECT_EQ(pc.Exchange(kCmdReadBlock, ReadReq(0, 200, "/NutProtocol.TXT" + std::string(1, '\0')))
                  .payload,
              U16(10) + "log line\r\n");
    for (const char* bad : {"missing.VXU", "../terminal/A.VXU", ""})
        EXPECT_EQ(
            pc.Exchange(kCmdReadBlockSized, ReadReq(0, 200, bad + std::string(1, '\0'))).command, 0)
            << bad;

    // Archiving flags the entry.
    EXPECT_EQ(pc.Exchange(kCmdArchive, U16(6) + "A.VXU" + std::string(1, '\0')).command, 10);
    EXPECT_EQ(pc.Exchange(kCmdArchiveWide, U16(14) + WideZ(u"B\u00e9.VXU")).command, 36);
    EXPECT_EQ(pc.Exchange(kCmdArchive, U16(4) + "X.Y" + std::string(1, '\0')).command, 0);
    EXPECT_EQ(GetU32(pc.Exchange(kCmdFindFirst).payload, 4), 1u);
    EXPECT_EQ(sim.FileFlag("A.VXU"), 1u);
    EXPECT_EQ(sim.FileFlag("B\xC3\xA9.VXU"), 1u);
    auto reads = sim.EventsOf(kCmdReadBlockSized);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads[0].name, "A.VXU");
    EXPECT_EQ(reads[0].length, 200u);
}

TEST_F(Terminal, StoresUploadsAndRecordsJobCommands) {
    TerminalSimulator sim(Options());
    Pc pc(ConnectTcp(sim.ListenTcp()));
    auto block = [](const std::string& name, unsigned offset, const std::string& data) {
        return U16(static_cast<unsigned>(name.size() + 1)) + U32(offset) +
               U16(static_cast<unsigned>(data.size())) + name + '\0' + data;
    };
    // Name, header and 200 data bytes fill a short frame exactly (243 bytes).
    const std::string name34 = "/UPDATE/" + std::string(26, 'n');
    ASSERT_EQ(block(name34, 0, std::string(200, 'd')).size(), 243u);
    EXPECT_EQ(pc.Exchange(kCmdUploadBlock, block(name34, 0, std::string(200, 'd'))).command, 20);

    EXPECT_EQ(pc.Exchange(kCmdUploadBlock, block("/UPDATE/Nut.CFG", 0, "first-")).command, 20);
    EXPECT_EQ(pc.Exchange(kCmdUploadBlock, block("/UPDATE/Nut.CFG", 6, "second")).command, 20);
    EXPECT_EQ(pc.Exchange(kCmdUploadBlock, block("/UPDATE/Nut.CFG", 6, "second")).command, 20);
    EXPECT_EQ(ReadTextFile(folder + "/UPDATE/Nut.CFG"), "first-second");
    for (const auto& bad : {block("/UPDATE/Nut.CFG", 20, "gap"), block("/Nut.CFG", 0, "x"),
                            block("/UPDATE/../x", 0, "x"), block("/UPDATE/a/b", 0, "x")})
        EXPECT_EQ(pc.Exchange(kCmdUploadBlock, bad).command, 0);
    EXPECT_EQ(ReadTextFile(folder + "/UPDATE/Nut.CFG"), "first-second");
    EXPECT_FALSE(fs::exists(folder + "/x"));

    EXPECT_EQ(pc.Exchange(kCmdSetClock, U32(1718000000)).command, 6);
    EXPECT_EQ(pc.Exchange(kCmdArchivePeriod, U32(0) + U32(2147483647)).command, 30);
    for (int cmd : {kCmdPrepareUpload, kCmdFlashBootloader, kCmdActivateUpload, kCmdRestart,
                    kCmdEndTransfer}) {
        Reply r = pc.Exchange(cmd);
        EXPECT_EQ(r.command, cmd + 1);
        EXPECT_EQ(r.payload, "");
    }
    EXPECT_EQ(sim.EventsOf(kCmdSetClock).at(0).clock, 1718000000u);
    EXPECT_EQ(sim.EventsOf(kCmdArchivePeriod).at(0).archiveTo, 2147483647u);
    auto uploads = sim.EventsOf(kCmdUploadBlock);
    EXPECT_EQ(uploads.at(2).name, "/UPDATE/Nut.CFG");
    EXPECT_EQ(uploads.at(2).offset, 6u);
    EXPECT_EQ(uploads.at(2).length, 6u);
    std::vector<int> order;
    for (const auto& e : sim.Events())
        if (e.command > 0 && e.command != kCmdUploadBlock) order.push_back(e.command);
    EXPECT_EQ(order, (std::vector<int>{5, 29, 33, 25, 27, 21, 31}));
}

TEST_F(Terminal, RefusesWhatItDoesNotServe) {
    struct Case {
        uint16_t firmware;
        int command;
        std::string payload;
        bool longFrame;
        int reply;  // -1: no reply at all
    } cases[] = {
        {199, kCmdIdentify, "", true, -1},  // long frame not understood
        {199, kCmdArchivePeriod, U32(0) + U32(1), false, 0},
        {199, kCmdEndTransfer, "", false, 0},
        {199, kCmdPrepareUpload, "", false, 0},
        {350, kCmdFindFirstWide, "", true, 0},
        {350, kCmdFindFirst, "", true, 12},
        {353, 3, "", false, 0},                // unknown command
        {353, kCmdSetClock, "abc", false, 0},  // payload length
        {353, kCmdRestart, "x", false, 0},
    };
    for (const auto& c : cases) {
        TerminalSimulator sim(Options(c.firmware));
        Pc pc(ConnectTcp(sim.ListenTcp()));
        pc.Send(EncodeFrame(c.longFrame, static_cast<uint8_t>(c.command), 1, c.payload));
        if (c.reply < 0) {
            EXPECT_EQ(ReadUntilQuiet(pc.fd(), 300), "") << c.command;
        } else {
            Reply r = ReadReply(pc.fd());
            EXPECT_EQ(r.command, c.reply) << c.firmware << " " << c.command;
            EXPECT_EQ(r.sequence, 1);
        }
    }
    // A bad check value or another device number gets no reply.
    TerminalSimulator sim(Options());
    Pc pc(ConnectTcp(sim.ListenTcp()));
    std::string bad = EncodeFrame(false, kCmdIdentify, 1, "");
    bad.back() ^= 1;
    pc.Send(bad + EncodeFrame(false, kCmdIdentify, 2, "", 2));
    EXPECT_EQ(ReadUntilQuiet(pc.fd(), 300), "");
    ASSERT_TRUE(sim.WaitForCommand(kCmdIdentify, 2));
    EXPECT_EQ(sim.EventsOf(kCmdIdentify).at(0).note, "wrong check value");
    EXPECT_EQ(sim.EventsOf(kCmdIdentify).at(1).note, "wrong device number");
    // A request wrapped in an ASCII-framed TCP message is answered with a plain frame.
    const std::string frame = EncodeFrame(false, kCmdIdentify, 3, "");
    pc.Send(TcpMessage(7777, 15, "00000000" + std::string("0007") + frame));
    EXPECT_EQ(ReadReply(pc.fd()).command, 24);
}

// ---- Misbehaviour ---------------------------------------------------------------------------

TEST_F(Terminal, MisbehavesOnDemand) {
    TerminalOptions options = Options();
    options.garbageLength = 1001;
    TerminalSimulator sim(options);
    Pc pc(ConnectTcp(sim.ListenTcp()));
    const std::string good = EncodeFrame(false, 24, 0, U16(18) + kIdentity + '\0' + U16(353));

    struct Case {
        TerminalFault fault;
        std::function<void(const std::string& got, uint8_t seq)> check;
    } cases[] = {
        {TerminalFault::Silence, [](auto& got, uint8_t) { EXPECT_EQ(got, ""); }},
        {TerminalFault::Garbage,
         [](auto& got, uint8_t) {
             EXPECT_EQ(got.size(), 1001u);
             EXPECT_EQ(got.find('\x02'), std::string::npos);
         }},
        {TerminalFault::IsAlive,
         [](auto& got, uint8_t) {
             EXPECT_EQ(got,
                       "\x02"
                       "at");
         }},
        {TerminalFault::Refuse,
         [](auto& got, uint8_t seq) { EXPECT_EQ(got, EncodeFrame(false, 0, seq, "")); }},
        {TerminalFault::WrongCheck,
         [&](auto& got, uint8_t seq) {
             std::string want = EncodeFrame(false, 24, seq, good.substr(5, 22));
             ASSERT_EQ(got.size(), want.size());
             EXPECT_EQ(got.substr(0, 27), want.substr(0, 27));
             EXPECT_NE(got, want);
         }},
        {TerminalFault::WrongSequence,
         [&](auto& got, uint8_t seq) {
             EXPECT_EQ(got, EncodeFrame(false, 24, uint8_t(seq - 1), good.substr(5, 22)));
         }},
        {TerminalFault::WrongDevice,
         [&](auto& got, uint8_t seq) {
             EXPECT_EQ(got, EncodeFrame(false, 24, seq, good.substr(5, 22), 2));
         }},
        {TerminalFault::Truncate,
         [&](auto& got, uint8_t seq) {
             EXPECT_EQ(got, EncodeFrame(false, 24, seq, good.substr(5, 22)).substr(0, 14));
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        sim.SetFault(c.fault, kCmdIdentify, 1);
        pc.Send(EncodeFrame(false, kCmdIdentify, ++pc.sequence_, ""));
        c.check(ReadUntilQuiet(pc.fd(), 250), pc.sequence_);
        // Used up after one time: the next identify is normal again.
        EXPECT_EQ(pc.Exchange(kCmdIdentify).command, 24);
    }

    // A fault for one command leaves the others alone; times -1 keeps it.
    sim.SetFault(TerminalFault::Refuse, kCmdSetClock);
    EXPECT_EQ(pc.Exchange(kCmdIdentify).command, 24);
    EXPECT_EQ(pc.Exchange(kCmdSetClock, U32(1)).command, 0);
    EXPECT_EQ(pc.Exchange(kCmdSetClock, U32(1)).command, 0);
    EXPECT_EQ(sim.EventsOf(kCmdSetClock).at(0).note, "fault refusal");
    sim.ClearFaults();
    EXPECT_EQ(pc.Exchange(kCmdSetClock, U32(1)).command, 6);

    // Hang-up after 10 bytes, once: the next connection is served normally.
    ExpectHangUp(sim, pc, 10);
    Pc again(ConnectTcp(sim.Port()));
    EXPECT_EQ(again.Exchange(kCmdIdentify).command, 24);
    EXPECT_EQ(sim.Connections(), 2);
}

// ---- Lines: COM, USB, connecting in ---------------------------------------------------------

TEST_F(Terminal, ComPortIsAPseudoTerminal) {
    TerminalSimulator sim(Options());
    const std::string path = sim.AttachComPort(3);
    EXPECT_EQ(path, root / "dev/ttyS2");
    EXPECT_TRUE(fs::is_symlink(path));
    {
        Pc pc(OpenSerial(path));
        EXPECT_EQ(pc.Exchange(kCmdIdentify).command, 24);
    }
    {
        Pc pc(OpenSerial(path));  // closed and opened again
        EXPECT_EQ(pc.Exchange(kCmdSetClock, U32(5)).command, 6);
        ExpectHangUp(sim, pc, 5);
    }
    // After the hang-up a fresh line answers under the same name.
    Pc pc(OpenSerial(path));
    EXPECT_EQ(pc.Exchange(kCmdIdentify).command, 24);
    sim.Stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST_F(Terminal, UsbConverterLooksLikeSysfs) {
    TerminalSimulator sim(Options());
    const std::string path = sim.AttachUsbPort(2);
    EXPECT_EQ(path, root / "dev/ttyUSB2");
    const fs::path entry = root / "sys/bus/usb-serial/devices/ttyUSB2";
    ASSERT_TRUE(fs::is_symlink(entry));
    EXPECT_EQ(fs::read_symlink(entry).string(),
              "../../../devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB2");
    fs::path device = fs::canonical(entry);
    while (!fs::exists(device / "idVendor") && device.has_parent_path())
        device = device.parent_path();
    EXPECT_EQ(device.filename(), "1-3");
    EXPECT_EQ(ReadTextFile(device / "idVendor"), "0403\n");
    EXPECT_EQ(ReadTextFile(device / "idProduct"), "cdf7\n");
    EXPECT_EQ(ReadTextFile(device / "serial"), "DV12ABCD\n");
    EXPECT_TRUE(fs::exists(root / "sys/class/tty/ttyUSB2"));

    Pc pc(OpenSerial(path));
    EXPECT_EQ(pc.Exchange(kCmdIdentify).command, 24);
    sim.Stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    EXPECT_FALSE(fs::exists(device));
}

TEST_F(Terminal, ConnectsInAndAgain) {
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);

    TerminalSimulator sim(Options());
    sim.ConnectIn("localhost", ntohs(a.sin_port), true);
    for (int round = 0; round < 2; ++round) {
        pollfd p{server, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        Pc pc(::accept(server, nullptr, nullptr));
        EXPECT_EQ(pc.Exchange(kCmdIdentify).payload.substr(2, 17), kIdentity);
    }
    EXPECT_TRUE(sim.WaitForCommand(kCmdIdentify, 2));
    ::close(server);
}

// The program: "--help" prints the usage on standard output and exits 0; a wrong argument prints
// it on standard error and exits 2.
TEST(TerminalSimProgram, HelpPrintsTheUsageAndAWrongArgumentIsRefused) {
    TestRoot root;
    ProgramProcess sim;
    sim.Start({TERMINAL_SIM_PROGRAM, "--help"}, root / "help");
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_EQ(sim.Output().rfind("usage: taldo-terminal-sim --mode ", 0), 0u) << sim.Output();
    EXPECT_NE(sim.Output().find("  --help "), std::string::npos);
    EXPECT_EQ(sim.Errors(), "");
    sim.Start({TERMINAL_SIM_PROGRAM, "--mode", "tcp", "--bogus"}, root / "bogus");
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_EQ(sim.Output(), "");
    EXPECT_NE(sim.Errors().find("unknown argument: --bogus\nusage: "), std::string::npos)
        << sim.Errors();
}
