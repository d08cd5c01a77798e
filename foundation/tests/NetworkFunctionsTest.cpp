#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/ExceptionEx.h"
#include "foundation/NetworkFunctions.h"
#include "platform/WinError.h"
#include "testing/TestRoot.h"

using namespace network_detail;

namespace {

ArpRow Row(int type, std::vector<uint8_t> mac, const char* ip, int ifIndex = 2) {
    ArpRow row;
    row.type = type;
    row.physical = std::move(mac);
    row.address = inet_addr(ip);
    row.ifIndex = ifIndex;
    return row;
}

// An RTM_NEWNEIGH message as the kernel sends it.
std::string NeighbourMessage(uint16_t state, const char* ip, const std::vector<uint8_t>& mac) {
    std::string m(NLMSG_HDRLEN, '\0');
    ndmsg body{};
    body.ndm_family = AF_INET;
    body.ndm_ifindex = 3;
    body.ndm_state = state;
    m.append(reinterpret_cast<const char*>(&body), sizeof body);
    auto attribute = [&](uint16_t type, const void* data, size_t size) {
        rtattr a{static_cast<unsigned short>(RTA_LENGTH(size)), type};
        m.append(reinterpret_cast<const char*>(&a), sizeof a);
        m.append(static_cast<const char*>(data), size);
        m.append(RTA_ALIGN(a.rta_len) - a.rta_len, '\0');
    };
    const in_addr_t address = inet_addr(ip);
    attribute(NDA_DST, &address, 4);
    if (!mac.empty()) attribute(NDA_LLADDR, mac.data(), mac.size());
    nlmsghdr h{static_cast<uint32_t>(m.size()), RTM_NEWNEIGH, NLM_F_MULTI, 1, 0};
    std::memcpy(m.data(), &h, sizeof h);
    return m;
}

const std::vector<uint8_t> kFactoryMac = {0x00, 0x06, 0x98, 0x30, 0x00, 0x00};

}  // namespace

TEST(ClearArpCache, BadTextsRaiseBeforeTheTableIsRead) {
    testing_support::TestRoot root;
    for (const char* mac :
         {"00:06:98:30:00:0", "00:06:98:30:00:000", "00-06-98-30-00-00", "00:06:98:30:0g:00"}) {
        SCOPED_TRACE(mac);
        try {
            ClearArpCache(mac, "");
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Ungültige MAC-Addresse");
        }
    }
    for (const char* ip : {"192.168.99", "255.255.255.255", "terminal"}) {
        SCOPED_TRACE(ip);
        try {
            ClearArpCache("00:06:98:30:00:00", ip);
            ADD_FAILURE() << "no exception";
        } catch (const EWin32Error& e) {
            EXPECT_EQ(e.Message, std::string("IP-Adresse '") + ip + "' ungültig");
        }
    }
    const auto mac = ParseMacAddress("0a:0B:98:30:00:FF");
    EXPECT_EQ(std::vector<uint8_t>(mac.begin(), mac.end()),
              (std::vector<uint8_t>{0x0A, 0x0B, 0x98, 0x30, 0x00, 0xFF}));
}

TEST(ClearArpCache, FirstDynamicRowOfTheMacOrTheAddress) {
    const std::vector<ArpRow> rows = {
        Row(ArpStatic, kFactoryMac, "192.168.99.1"),
        Row(ArpDynamic, {1, 2, 3, 4, 5, 6, 7, 8}, "10.0.0.8"),
        Row(ArpDynamic, kFactoryMac, "10.0.0.1"),
        Row(ArpDynamic, kFactoryMac, "10.0.0.2"),
        Row(ArpDynamic, {9, 9, 9, 9, 9, 9}, "10.0.0.3"),
    };
    EXPECT_EQ(FindArpRow(rows, kFactoryMac.data(), 0), &rows[2]);
    EXPECT_EQ(FindArpRow(rows, nullptr, inet_addr("10.0.0.3")), &rows[4]);
    EXPECT_EQ(FindArpRow(rows, nullptr, inet_addr("192.168.99.1")), nullptr);  // static
    const uint8_t longMac[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(FindArpRow(rows, longMac, 0), nullptr);
    EXPECT_EQ(FindArpRow(rows, nullptr, 0), nullptr);
    const std::vector<ArpRow> incomplete = {Row(ArpDynamic, {}, "10.0.0.9")};
    EXPECT_EQ(FindArpRow(incomplete, kFactoryMac.data(), 0), &incomplete[0]);
}

TEST(ClearArpCache, NeighbourMessages) {
    std::string dump = NeighbourMessage(NUD_REACHABLE, "10.0.0.1", kFactoryMac) +
                       NeighbourMessage(NUD_PERMANENT, "10.0.0.2", kFactoryMac) +
                       NeighbourMessage(NUD_INCOMPLETE, "10.0.0.3", {});
    const std::string cut = NeighbourMessage(NUD_STALE, "10.0.0.4", kFactoryMac);
    dump += cut.substr(0, cut.size() - 3);  // a truncated last message is ignored
    const auto rows = ParseNeighbourMessages(dump.data(), dump.size());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].type, ArpDynamic);
    EXPECT_EQ(rows[0].physical, kFactoryMac);
    EXPECT_EQ(rows[0].ifIndex, 3);
    EXPECT_EQ(rows[1].type, ArpStatic);
    EXPECT_EQ(rows[2].type, ArpDynamic);
    EXPECT_TRUE(rows[2].physical.empty());
    EXPECT_EQ(rows[2].address, inet_addr("10.0.0.3"));

    const std::string request = BuildNeighbourDelete(rows[0], 7);
    ASSERT_EQ(request.size(), NLMSG_LENGTH(sizeof(ndmsg)) + RTA_LENGTH(4));
    nlmsghdr h;
    std::memcpy(&h, request.data(), sizeof h);
    EXPECT_EQ(h.nlmsg_len, request.size());
    EXPECT_EQ(h.nlmsg_type, RTM_DELNEIGH);
    EXPECT_EQ(h.nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
    EXPECT_EQ(h.nlmsg_seq, 7u);
    ndmsg body;
    std::memcpy(&body, request.data() + NLMSG_HDRLEN, sizeof body);
    EXPECT_EQ(body.ndm_family, AF_INET);
    EXPECT_EQ(body.ndm_ifindex, 3);
    rtattr a;
    std::memcpy(&a, request.data() + NLMSG_LENGTH(sizeof(ndmsg)), sizeof a);
    EXPECT_EQ(a.rta_type, NDA_DST);
    EXPECT_EQ(request.substr(request.size() - 4), std::string("\x0a\x00\x00\x01", 4));

    EXPECT_NO_THROW(ReadArpTable());  // reading needs no rights
}

TEST(ClearArpCache, DeletingWithoutTheRightFailsWithError5) {
    const ArpRow row = Row(ArpDynamic, kFactoryMac, "127.0.0.99", 1);
    auto attempt = [&]() -> int {
        try {
            DeleteArpRow(row);
            return 0;
        } catch (const EWin32Error& e) {
            return static_cast<int>(e.ErrorCode);
        }
    };
    if (geteuid() != 0) {
        EXPECT_EQ(attempt(), static_cast<int>(ERROR_ACCESS_DENIED));
        return;
    }
    // Run as an ordinary user in a child process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        _exit(attempt());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ERROR_ACCESS_DENIED));
}

TEST(PingRemoteHost, LoopbackAndUnknownHost) {
    EXPECT_EQ(PingRemoteHost("", 0, 100), 0);
    const int probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (probe >= 0) {
        close(probe);
        EXPECT_EQ(PingRemoteHost("127.0.0.1", 0, 1000), 1);
        return;
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "ICMP datagram sockets not allowed here (net.ipv4.ping_group_range)";
    // As root: in a network namespace of its own, with loopback up and ICMP sockets allowed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(98);
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq lo{};
        std::strcpy(lo.ifr_name, "lo");
        lo.ifr_flags = IFF_UP;
        if (s < 0 || ioctl(s, SIOCSIFFLAGS, &lo) != 0) _exit(97);
        close(s);
        FILE* range = std::fopen("/proc/sys/net/ipv4/ping_group_range", "w");
        if (!range || std::fputs("0 2147483647", range) < 0 || std::fclose(range) != 0) _exit(96);
        _exit(PingRemoteHost("127.0.0.1", 0, 1000));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 98) GTEST_SKIP() << "no network namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(PingRemoteHost, EchoPacketsOfBothSocketKinds) {
    const std::string request = BuildEchoRequest(0x1234, 7);
    ASSERT_EQ(request.size(), 8u);
    EXPECT_EQ(request.substr(0, 2), std::string("\x08\x00", 2));
    EXPECT_EQ(request.substr(4), std::string("\x12\x34\x00\x07", 4));
    EXPECT_EQ(IcmpChecksum(request.data(), request.size()), 0);  // the checksum fits

    std::string reply = request;
    reply[0] = 0;  // echo reply
    std::string ip(20, '\0');
    ip[0] = 0x45;  // IPv4, 20-byte header
    struct Case {
        std::string packet;
        bool raw;
        uint16_t id, sequence;
        bool mine;
    } cases[] = {
        {reply, false, 0, 7, true},
        {reply, false, 0, 8, false},
        {ip + reply, true, 0x1234, 7, true},
        {ip + reply, true, 0x4321, 7, false},    // another process's ping
        {ip + request, true, 0x1234, 7, false},  // our own request on loopback
        {ip + reply.substr(0, 7), true, 0x1234, 7, false},
        {std::string("\x4f") + ip.substr(1) + reply, true, 0x1234, 7, false},  // header too long
        {std::string("\x65") + ip.substr(1) + reply, true, 0x1234, 7, false},  // not IPv4
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsEchoReply(c.packet.data(), c.packet.size(), c.raw, c.id, c.sequence), c.mine)
            << (&c - cases);
}

// Where the system allows no ICMP datagram sockets, ping goes through a raw socket.
TEST(PingRemoteHost, FallsBackToARawSocket) {
    static std::atomic<int> datagramTries{0}, rawTries{0};
    datagramTries = rawTries = 0;
    SetIcmpSocketOpener([](IcmpSocketKind kind) {
        if (kind == IcmpSocketKind::Datagram) {
            ++datagramTries;
            errno = EACCES;
            return -1;
        }
        ++rawTries;
        return socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    });
    const int probe = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    const int answered = PingRemoteHost("127.0.0.1", 1, 1000);
    EXPECT_EQ(datagramTries, 1);
    EXPECT_EQ(rawTries, 1);
    // Neither kind: no answer, nothing raised.
    SetIcmpSocketOpener([](IcmpSocketKind) {
        errno = EPERM;
        return -1;
    });
    EXPECT_EQ(PingRemoteHost("127.0.0.1", 2, 100), 0);
    SetIcmpSocketOpener(nullptr);
    if (probe < 0) {
        EXPECT_EQ(answered, 0);
        GTEST_SKIP() << "no raw sockets here (CAP_NET_RAW)";
    }
    close(probe);
    EXPECT_EQ(answered, 1);
}

TEST(DnsQueryIpAddress, ResolverAndAnswers) {
    const auto local = DnsQueryIpAddress("", "localhost", "", 0);
    EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
    EXPECT_EQ(DnsFlushResolverCache(), 1);

    // A server that does not answer.
    try {
        DnsQueryIpAddress("127.0.0.1", "terminal", "firma.local", 1);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "DNS-Server '127.0.0.1' (Dienst) antwortet nicht");
    }

    // Answer: question "a.b", a CNAME, then two A records (names compressed).
    std::string answer("\x12\x34\x81\x80\x00\x01\x00\x03\x00\x00\x00\x00", 12);
    answer += std::string(
        "\x01"
        "a\x01"
        "b\x00\x00\x01\x00\x01",
        9);
    answer += std::string("\xC0\x0C\x00\x05\x00\x01\x00\x00\x00\x10\x00\x02\xC0\x0E", 14);
    answer += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x10\x00\x04\x0A\x00\x00\x07", 16);
    answer += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x10\x00\x04\xC0\xA8\x63\x01", 16);
    std::vector<AnsiString> addresses;
    ASSERT_TRUE(
        ParseDnsAnswer(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), addresses));
    EXPECT_EQ(addresses, (std::vector<AnsiString>{"10.0.0.7", "192.168.99.1"}));
    for (size_t cut = 0; cut < answer.size(); ++cut) {
        std::vector<AnsiString> partial;
        EXPECT_FALSE(ParseDnsAnswer(reinterpret_cast<const uint8_t*>(answer.data()), cut, partial))
            << cut;
    }
}
