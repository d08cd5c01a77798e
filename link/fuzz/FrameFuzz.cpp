// Fuzz entry point: bytes from a terminal through the frame receiver and the reply checks of the
// commands; also the foundation's parsers of DNS answers and neighbour-table messages.
//
// Input: byte 0 selects the target and the receive buffer, byte 1 is the expected sequence
// number, the rest is what arrives on the line.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "foundation/NetworkFunctions.h"
#include "link/ASYN.h"

namespace {

void CheckReplies(const uint8_t* frame) {
    const uint8_t* payload = KommFramePayload(frame);
    const int n = KommFramePayloadLength(frame);
    AnsiString identity;
    uint16_t version = 0;
    KommParseIdentify(payload, n, &identity, &version);

    char entry[270];
    if (KommCheckDirEntry(payload, n, sizeof entry) == KommOk)
        std::memcpy(entry, payload, static_cast<size_t>(n));
    uint8_t block[KommMaxLongPayload];
    if (KommCheckBlock(payload, n, sizeof block) == KommOk)
        std::memcpy(block, payload, static_cast<size_t>(n));
    if (KommCheckBlock(payload, n, 202) == KommOk)
        std::memcpy(block, payload, static_cast<size_t>(n));
}

void ReceiveFrame(uint8_t selector, uint8_t sequence, const uint8_t* data, size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fds[1], data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);
    {
        TServerClientWinSocket socket(fds[0]);
        TKommConnection conn;
        KommOpenAcceptedSocket(conn, &socket);
        KommSetTimeouts(conn, 0, 0);
        conn.SequenceCounter = sequence;
        // Mostly the full buffer, sometimes a small one.
        const uint16_t bufferSize = (selector & 0x30) == 0x30
                                        ? static_cast<uint16_t>(selector >> 6) * 5 + 1
                                        : KommFrameBufferSize;
        uint8_t buffer[KommFrameBufferSize];
        if (KommReceiveFrame(conn, buffer, bufferSize)) CheckReplies(buffer);
        KommClose(conn, 0);
    }
    close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8192) return 0;
    const uint8_t selector = data[0];
    switch (selector & 0x03) {
        case 2: {
            std::vector<AnsiString> addresses;
            network_detail::ParseDnsAnswer(data + 1, size - 1, addresses);
            break;
        }
        case 3:
            network_detail::ParseNeighbourMessages(data + 1, size - 1);
            break;
        default:
            ReceiveFrame(selector, data[1], data + 2, size - 2);
            break;
    }
    return 0;
}
