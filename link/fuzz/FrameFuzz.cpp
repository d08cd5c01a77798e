// Fuzz entry point: bytes from a terminal through the frame assembler and the reply checks of
// the commands; also the foundation's parsers of DNS answers and neighbour-table messages.
//
// Input: byte 0 selects the target, the receive buffer and the chunks in which the bytes are
// fed; byte 1 is the expected sequence number; the rest is what arrives on the line. The bytes
// go in once one by one, once in chunks and once in chunks checked in place, and all must end
// alike.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/NetworkFunctions.h"
#include "link/ASYN.h"
#include "link/internal/FrameAssembler.h"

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

void AssembleFrame(uint8_t selector, uint8_t sequence, const uint8_t* data, size_t size) {
    // Mostly the full buffer, sometimes a small one.
    const uint16_t bufferSize = (selector & 0x30) == 0x30
                                    ? static_cast<uint16_t>(selector >> 6) * 5 + 1
                                    : KommFrameBufferSize;
    // Chunks of 1 to 64 bytes, or all at once.
    const size_t chunk = (selector & 0x0C) == 0 ? size : static_cast<size_t>(selector >> 2) + 1;

    uint8_t single[KommFrameBufferSize];
    KommFrameAssembler bytewise(single, bufferSize, sequence);
    int32_t outcome = KommFrameAssembler::kNeedMore;
    size_t fed = 0;
    while (fed < size && outcome == KommFrameAssembler::kNeedMore)
        outcome = bytewise.Feed(data[fed++]);

    uint8_t chunks[KommFrameBufferSize];
    KommFrameAssembler bulk(chunks, bufferSize, sequence);
    int32_t bulkOutcome = KommFrameAssembler::kNeedMore;
    size_t taken = 0;
    while (taken < size && bulkOutcome == KommFrameAssembler::kNeedMore) {
        size_t used = 0;
        bulkOutcome = bulk.Feed(data + taken, std::min(chunk, size - taken), &used);
        taken += used;
    }
    if (bulkOutcome != outcome || taken != fed || bulk.Count() != bytewise.Count() ||
        bulk.QuietStatus() != bytewise.QuietStatus() ||
        std::memcmp(chunks, single, bufferSize) != 0)
        std::abort();

    // In place: a frame that lies whole in a chunk is checked there; the outcome is the same.
    uint8_t unused[KommFrameBufferSize];
    KommFrameAssembler inPlace(unused, bufferSize, sequence);
    int32_t inPlaceOutcome = KommFrameAssembler::kNeedMore;
    taken = 0;
    while (taken < size && inPlaceOutcome == KommFrameAssembler::kNeedMore) {
        size_t used = 0;
        inPlaceOutcome = inPlace.FeedInPlace(data + taken, std::min(chunk, size - taken), &used);
        taken += used;
    }
    if (inPlaceOutcome != outcome || taken != fed || inPlace.Count() != bytewise.Count() ||
        inPlace.QuietStatus() != bytewise.QuietStatus() ||
        (outcome == KommOk &&
         std::memcmp(inPlace.Frame(), single, static_cast<size_t>(KommFrameLength(single))) != 0))
        std::abort();
    if (outcome == KommOk) CheckReplies(single);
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
            AssembleFrame(selector, data[1], data + 2, size - 2);
            break;
    }
    return 0;
}
