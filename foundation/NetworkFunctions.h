// Network functions: the ARP cache entry of a terminal, ping, DNS queries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Text.h"

// Deletes the first dynamic ARP entry whose hardware address is mac or whose IPv4 address is
// ip (an empty text matches nothing). Raises EWin32Error with string 22028 for an IP text that
// is no address, Exception with string 22029 for a bad MAC text ("00:06:98:30:00:00"), and
// EWin32ErrorEx for a failure of the ARP table (5 without the right to change it).
void ClearArpCache(const AnsiString& mac, const AnsiString& ip);

// 1 when an ICMP echo reply arrives within up to retries + 1 attempts of timeoutMs each, else 0.
// Pings through an ICMP datagram socket, or, where the system allows none
// (net.ipv4.ping_group_range), through a raw socket when the process may open one
// (CAP_NET_RAW). Never raises.
int PingRemoteHost(const AnsiString& host, int retries, unsigned long timeoutMs);

// The IPv4 addresses of host (host + "." + domain when domain is not empty) in dotted text, in
// the order of the answer. server: one DNS server to ask (dotted text), "" = the system's
// resolver. The C library keeps no cache, so bypassCache changes nothing.
std::vector<AnsiString> DnsQueryIpAddress(const AnsiString& server, const AnsiString& host,
                                          const AnsiString& domain, int bypassCache);

// Reloads the resolver configuration; the C library keeps no cache to flush. 1 = success.
int DnsFlushResolverCache();

namespace network_detail {

enum ArpType { ArpOther = 1, ArpInvalid = 2, ArpDynamic = 3, ArpStatic = 4 };

struct ArpRow {
    int ifIndex = 0;
    uint32_t address = 0;  // network byte order
    std::vector<uint8_t> physical;
    int type = ArpOther;
};

std::array<uint8_t, 6> ParseMacAddress(const AnsiString& mac);
// Network byte order.
uint32_t ParseIpAddress(const AnsiString& ip);

// The IPv4 neighbour table (rtnetlink).
std::vector<ArpRow> ReadArpTable();
// Rows from the RTM_NEWNEIGH messages of a dump reply.
std::vector<ArpRow> ParseNeighbourMessages(const void* data, size_t length);
// The first dynamic row that matches (mac may be null; ip 0 matches nothing), or null.
const ArpRow* FindArpRow(const std::vector<ArpRow>& rows, const uint8_t* mac, uint32_t ip);
// The RTM_DELNEIGH request for a row.
std::string BuildNeighbourDelete(const ArpRow& row, uint32_t sequence);
// Sends it and waits for the kernel's answer; raises EWin32ErrorEx.
void DeleteArpRow(const ArpRow& row);

enum class IcmpSocketKind { Datagram, Raw };
// Opens an ICMP socket of that kind: a descriptor, or -1 with errno set.
using IcmpSocketOpener = int (*)(IcmpSocketKind kind);
// Replaces the opener of PingRemoteHost (for tests); null restores the system's.
void SetIcmpSocketOpener(IcmpSocketOpener opener);
// The Internet checksum of the bytes.
uint16_t IcmpChecksum(const void* data, size_t length);
// An echo request of 8 bytes with its checksum.
std::string BuildEchoRequest(uint16_t id, uint16_t sequence);
// Whether a received packet is the echo reply with that sequence number. raw: the packet
// begins with its IPv4 header and the identifier must be id; else it is the ICMP message of a
// datagram socket, whose identifier the kernel keeps.
bool IsEchoReply(const void* data, size_t length, bool raw, uint16_t id, uint16_t sequence);

// The A records of a DNS answer in their order; false when the answer is malformed.
bool ParseDnsAnswer(const uint8_t* answer, size_t length, std::vector<AnsiString>& addresses);

}  // namespace network_detail
