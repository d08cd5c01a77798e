#include "foundation/NetworkFunctions.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

#include "foundation/ExceptionEx.h"
#include "platform/Format.h"
#include "platform/Posix.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

using namespace network_detail;

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AddAttribute(std::string& message, uint16_t type, const void* data, size_t length) {
    rtattr attribute{};
    attribute.rta_type = type;
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    message.append(reinterpret_cast<const char*>(&attribute), sizeof attribute);
    message.append(static_cast<const char*>(data), length);
    message.append(RTA_ALIGN(attribute.rta_len) - attribute.rta_len, '\0');
}

std::string NeighbourRequest(uint16_t type, uint16_t flags, uint32_t sequence, const ndmsg& body) {
    std::string message(NLMSG_HDRLEN, '\0');
    message.append(reinterpret_cast<const char*>(&body), sizeof body);
    message.append(NLMSG_ALIGN(message.size()) - message.size(), '\0');
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    header.nlmsg_len = static_cast<uint32_t>(message.size());
    std::memcpy(message.data(), &header, sizeof header);
    return message;
}

void SetMessageLength(std::string& message) {
    const uint32_t length = static_cast<uint32_t>(message.size());
    std::memcpy(message.data(), &length, sizeof length);
}

int OpenNetlink() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) throw EWin32ErrorEx(WinErrorFromErrno(errno));
    return fd;
}

void SendNetlink(int fd, const std::string& message) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0)
        throw EWin32ErrorEx(WinErrorFromErrno(errno));
}

// One datagram from the kernel.
std::vector<char> ReceiveNetlink(int fd) {
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EWin32ErrorEx(WinErrorFromErrno(errno));
        buffer.resize(static_cast<size_t>(n));
        return buffer;
    }
}

int OpenIcmpSocket(IcmpSocketKind kind) {
    return socket(AF_INET, (kind == IcmpSocketKind::Raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC,
                  IPPROTO_ICMP);
}

std::atomic<IcmpSocketOpener> gIcmpSocketOpener{&OpenIcmpSocket};

int ArpTypeOf(uint16_t state) {
    if (state & (NUD_PERMANENT | NUD_NOARP)) return ArpStatic;
    if (state == NUD_NONE || (state & NUD_FAILED)) return ArpInvalid;
    return ArpDynamic;
}

}  // namespace

namespace network_detail {

void SetIcmpSocketOpener(IcmpSocketOpener opener) {
    gIcmpSocketOpener.store(opener ? opener : &OpenIcmpSocket);
}

uint16_t IcmpChecksum(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t{bytes[i]} << 8 | bytes[i + 1];
    if (length % 2) sum += uint32_t{bytes[length - 1]} << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

std::string BuildEchoRequest(uint16_t id, uint16_t sequence) {
    uint8_t packet[8] = {ICMP_ECHO,
                         0,
                         0,
                         0,
                         static_cast<uint8_t>(id >> 8),
                         static_cast<uint8_t>(id),
                         static_cast<uint8_t>(sequence >> 8),
                         static_cast<uint8_t>(sequence)};
    const uint16_t checksum = IcmpChecksum(packet, sizeof packet);
    packet[2] = static_cast<uint8_t>(checksum >> 8);
    packet[3] = static_cast<uint8_t>(checksum);
    return std::string(reinterpret_cast<const char*>(packet), sizeof packet);
}

bool IsEchoReply(const void* data, size_t length, bool raw, uint16_t id, uint16_t sequence) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (raw) {
        if (length < 20 || (bytes[0] >> 4) != 4) return false;
        const size_t header = size_t{bytes[0] & 0x0Fu} * 4;
        if (header < 20 || length < header) return false;
        bytes += header;
        length -= header;
    }
    if (length < 8 || bytes[0] != ICMP_ECHOREPLY || bytes[1] != 0) return false;
    const uint16_t replyId = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    const uint16_t replySequence = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    return replySequence == sequence && (!raw || replyId == id);
}

std::array<uint8_t, 6> ParseMacAddress(const AnsiString& mac) {
    std::array<uint8_t, 6> bytes{};
    bool ok = mac.size() == 17;
    for (size_t i = 0; ok && i < 6; ++i) {
        const int high = HexDigit(mac[3 * i]), low = HexDigit(mac[3 * i + 1]);
        ok = high >= 0 && low >= 0 && (i == 5 || mac[3 * i + 2] == ':');
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    if (!ok) throw Exception(LoadStr(22029));
    return bytes;
}

uint32_t ParseIpAddress(const AnsiString& ip) {
    in_addr address{};
    if (inet_pton(AF_INET, ip.c_str(), &address) != 1 || address.s_addr == INADDR_NONE)
        throw EWin32Error(ERROR_INVALID_PARAMETER, Format(LoadStr(22028), ip));
    return address.s_addr;
}

std::vector<ArpRow> ParseNeighbourMessages(const void* data, size_t length) {
    std::vector<ArpRow> rows;
    const char* base = static_cast<const char*>(data);
    size_t offset = 0;
    while (offset + NLMSG_HDRLEN <= length) {
        nlmsghdr header;
        std::memcpy(&header, base + offset, sizeof header);
        if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > length - offset) break;
        if (header.nlmsg_type == RTM_NEWNEIGH && header.nlmsg_len >= NLMSG_LENGTH(sizeof(ndmsg))) {
            ndmsg body;
            std::memcpy(&body, base + offset + NLMSG_HDRLEN, sizeof body);
            if (body.ndm_family == AF_INET) {
                ArpRow row;
                row.ifIndex = body.ndm_ifindex;
                row.type = ArpTypeOf(body.ndm_state);
                bool hasAddress = false;
                size_t at = offset + NLMSG_LENGTH(sizeof(ndmsg));
                const size_t end = offset + header.nlmsg_len;
                at = offset + NLMSG_ALIGN(at - offset);
                while (at + sizeof(rtattr) <= end) {
                    rtattr attribute;
                    std::memcpy(&attribute, base + at, sizeof attribute);
                    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > end - at) break;
                    const char* payload = base + at + RTA_LENGTH(0);
                    const size_t size = attribute.rta_len - RTA_LENGTH(0);
                    if (attribute.rta_type == NDA_DST && size == 4) {
                        std::memcpy(&row.address, payload, 4);
                        hasAddress = true;
                    } else if (attribute.rta_type == NDA_LLADDR) {
                        row.physical.assign(payload, payload + size);
                    }
                    at += RTA_ALIGN(attribute.rta_len);
                }
                if (hasAddress) rows.push_back(std::move(row));
            }
        }
        offset += NLMSG_ALIGN(header.nlmsg_len);
    }
    return rows;
}

std::vector<ArpRow> ReadArpTable() {
    platform::UniqueFd fd(OpenNetlink());
    ndmsg body{};
    body.ndm_family = AF_INET;
    SendNetlink(fd.Get(), NeighbourRequest(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, 1, body));
    std::vector<ArpRow> rows;
    for (;;) {
        const std::vector<char> reply = ReceiveNetlink(fd.Get());
        if (reply.empty()) return rows;
        auto more = ParseNeighbourMessages(reply.data(), reply.size());
        rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
        size_t offset = 0;
        while (offset + NLMSG_HDRLEN <= reply.size()) {
            nlmsghdr header;
            std::memcpy(&header, reply.data() + offset, sizeof header);
            if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > reply.size() - offset) break;
            if (header.nlmsg_type == NLMSG_DONE) return rows;
            if (header.nlmsg_type == NLMSG_ERROR &&
                header.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                nlmsgerr error;
                std::memcpy(&error, reply.data() + offset + NLMSG_HDRLEN, sizeof error);
                if (error.error != 0) throw EWin32ErrorEx(WinErrorFromErrno(-error.error));
                return rows;
            }
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
}

const ArpRow* FindArpRow(const std::vector<ArpRow>& rows, const uint8_t* mac, uint32_t ip) {
    for (const auto& row : rows) {
        if (row.type != ArpDynamic) continue;
        // An entry without hardware address (still being resolved) counts as equal to any MAC.
        const bool macMatch = mac && row.physical.size() <= 6 &&
                              (row.physical.empty() ||
                               std::memcmp(row.physical.data(), mac, row.physical.size()) == 0);
        if (macMatch || (ip != 0 && row.address == ip)) return &row;
    }
    return nullptr;
}

std::string BuildNeighbourDelete(const ArpRow& row, uint32_t sequence) {
    ndmsg body{};
    body.ndm_family = AF_INET;
    body.ndm_ifindex = row.ifIndex;
    std::string message = NeighbourRequest(RTM_DELNEIGH, NLM_F_REQUEST | NLM_F_ACK, sequence, body);
    AddAttribute(message, NDA_DST, &row.address, sizeof row.address);
    SetMessageLength(message);
    return message;
}

void DeleteArpRow(const ArpRow& row) {
    platform::UniqueFd fd(OpenNetlink());
    SendNetlink(fd.Get(), BuildNeighbourDelete(row, 1));
    const std::vector<char> reply = ReceiveNetlink(fd.Get());
    nlmsghdr header;
    if (reply.size() < NLMSG_LENGTH(sizeof(nlmsgerr))) throw EWin32ErrorEx(ERROR_INVALID_DATA);
    std::memcpy(&header, reply.data(), sizeof header);
    if (header.nlmsg_type != NLMSG_ERROR) throw EWin32ErrorEx(ERROR_INVALID_DATA);
    nlmsgerr error;
    std::memcpy(&error, reply.data() + NLMSG_HDRLEN, sizeof error);
    if (error.error != 0) throw EWin32ErrorEx(WinErrorFromErrno(-error.error));
}

bool ParseDnsAnswer(const uint8_t* answer, size_t length, std::vector<AnsiString>& addresses) {
    if (length < HFIXEDSZ) return false;
    const unsigned questions = answer[4] << 8 | answer[5];
    const unsigned answers = answer[6] << 8 | answer[7];
    const uint8_t* p = answer + HFIXEDSZ;
    const uint8_t* end = answer + length;
    for (unsigned i = 0; i < questions; ++i) {
        const int n = dn_skipname(p, end);
        if (n < 0 || end - (p + n) < QFIXEDSZ) return false;
        p += n + QFIXEDSZ;
    }
    for (unsigned i = 0; i < answers; ++i) {
        const int n = dn_skipname(p, end);
        if (n < 0 || end - (p + n) < RRFIXEDSZ) return false;
        p += n;
        const unsigned type = p[0] << 8 | p[1], cls = p[2] << 8 | p[3];
        const unsigned size = p[8] << 8 | p[9];
        p += RRFIXEDSZ;
        if (static_cast<size_t>(end - p) < size) return false;
        if (type == ns_t_a && cls == ns_c_in && size == 4) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, p, text, sizeof text);
            addresses.emplace_back(text);
        }
        p += size;
    }
    return true;
}

}  // namespace network_detail

void ClearArpCache(const AnsiString& mac, const AnsiString& ip) {
    const uint32_t address = ip.empty() ? 0 : ParseIpAddress(ip);
    std::array<uint8_t, 6> bytes{};
    if (!mac.empty()) bytes = ParseMacAddress(mac);
    const auto rows = ReadArpTable();
    if (const ArpRow* row = FindArpRow(rows, mac.empty() ? nullptr : bytes.data(), address))
        DeleteArpRow(*row);
}

int PingRemoteHost(const AnsiString& host, int retries, unsigned long timeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return 0;
    sockaddr_in target{};
    std::memcpy(&target, list->ai_addr, sizeof target);
    freeaddrinfo(list);
    // An ICMP datagram socket where the system allows them, else a raw one (CAP_NET_RAW).
    const IcmpSocketOpener openSocket = gIcmpSocketOpener.load();
    int descriptor = openSocket(IcmpSocketKind::Datagram);
    const bool raw = descriptor < 0;
    if (raw) descriptor = openSocket(IcmpSocketKind::Raw);
    platform::UniqueFd fd(descriptor);
    if (!fd) return 0;
    // A raw socket sees every ICMP packet of the host: the identifier tells ours apart. A
    // datagram socket gets the identifier from the kernel.
    static std::atomic<uint16_t> counter{0};
    const uint16_t id = raw ? static_cast<uint16_t>(getpid() * 31 + counter++) : 0;

    for (int attempt = 0; attempt <= (retries < 0 ? 0 : retries); ++attempt) {
        const uint16_t sequence = static_cast<uint16_t>(attempt + 1);
        const std::string request = BuildEchoRequest(id, sequence);
        if (sendto(fd.Get(), request.data(), request.size(), 0,
                   reinterpret_cast<sockaddr*>(&target), sizeof target) < 0)
            continue;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            pollfd p{fd.Get(), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char reply[1500];
            const ssize_t n = recv(fd.Get(), reply, sizeof reply, 0);
            if (n > 0 && IsEchoReply(reply, static_cast<size_t>(n), raw, id, sequence)) return 1;
        }
    }
    return 0;
}

std::vector<AnsiString> DnsQueryIpAddress(const AnsiString& server, const AnsiString& host,
                                          const AnsiString& domain, int) {
    const AnsiString name = domain.empty() ? host : host + "." + domain;
    const auto notKnown = [&] {
        return Exception(Format("Hostname '%s' bei DNS-Server '%s' nicht bekannt", name, server));
    };
    const auto noAnswer = [&] {
        return Exception(Format("DNS-Server '%s' (Dienst) antwortet nicht", server));
    };
    std::vector<AnsiString> addresses;
    if (server.empty()) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
        if (rc == EAI_NONAME || rc == EAI_NODATA) throw notKnown();
        if (rc == EAI_AGAIN) throw noAnswer();
        if (rc == EAI_SYSTEM) throw EWin32ErrorEx(WinErrorFromErrno(errno));
        if (rc != 0) throw EWin32ErrorEx(WSAHOST_NOT_FOUND);
        for (addrinfo* a = list; a; a = a->ai_next) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text,
                      sizeof text);
            addresses.emplace_back(text);
        }
        freeaddrinfo(list);
        return addresses;
    }

    in_addr serverAddress{};
    if (inet_pton(AF_INET, server.c_str(), &serverAddress) != 1)
        throw EWin32ErrorEx(ERROR_INVALID_PARAMETER);
    struct __res_state state {};
    if (res_ninit(&state) != 0) throw EWin32ErrorEx(ERROR_INVALID_FUNCTION);
    state.nscount = 1;
    state.nsaddr_list[0].sin_family = AF_INET;
    state.nsaddr_list[0].sin_port = htons(NAMESERVER_PORT);
    state.nsaddr_list[0].sin_addr = serverAddress;
    state.retrans = 2;
    state.retry = 2;
    uint8_t answer[NS_PACKETSZ * 8];
    const int n = res_nquery(&state, name.c_str(), ns_c_in, ns_t_a, answer, sizeof answer);
    const int error = state.res_h_errno;
    res_nclose(&state);
    if (n < 0) {
        if (error == HOST_NOT_FOUND) throw notKnown();
        if (error == NO_DATA) return addresses;
        if (error == TRY_AGAIN) throw noAnswer();
        throw EWin32ErrorEx(WSAHOST_NOT_FOUND);
    }
    if (!ParseDnsAnswer(answer, static_cast<size_t>(n), addresses))
        throw EWin32ErrorEx(ERROR_INVALID_DATA);
    return addresses;
}

int DnsFlushResolverCache() {
    return res_init() == 0 ? 1 : 0;
}
