/*
 * Opens an ISO 15765 logical channel on top of a CAN channel and drives request and answer
 * exchanges on it, up to the start of a download. The constructor connects the CAN channel through
 * `can_`, looks up the logical-channel calls in the library at run time, and connects the logical
 * channel with a descriptor. `exchange` queues one request and reads until a final answer comes.
 * `positive` checks that answer, and `startDownload` chains such requests. Each failure stores its
 * text through `fail` and returns false.
 */
#include "bench_iso15765.h"

#include "security_key.h"

namespace hx::bench {

namespace {
// Protocol id of the logical channel, used both for its connect and for every message on it.
constexpr uint32_t kIso15765Logical = 0x200;
// Time-out of each read; every response-pending answer starts a new wait of this length.
constexpr uint32_t kReadBoundMs = 5000;

#pragma pack(push, 1)
// Packed so the fields follow each other with no padding; the local address ends in 0x07 0xE8 and
// the remote in 0x07 0xE0, the identifiers of answer and request.
struct Descriptor {
    uint32_t LocalTxFlags;
    uint32_t RemoteTxFlags;
    uint8_t LocalAddress[5];
    uint8_t RemoteAddress[5];
};
#pragma pack(pop)
} // namespace

IsoBenchChannel::IsoBenchChannel(BenchSession& session) : s_(session), can_(session) {
    if (!can_.problem().empty())
        return;
    // Looked up by name at run time; a library without these symbols gives null and the channel
    // stays unconnected.
    LogicalConnect_ = reinterpret_cast<decltype(LogicalConnect_)>(s_.symbol("PassThruLogicalConnect"));
    LogicalDisconnect_ =
        reinterpret_cast<decltype(LogicalDisconnect_)>(s_.symbol("PassThruLogicalDisconnect"));
    if (!LogicalConnect_ || !LogicalDisconnect_) {
        fail("the library has no logical channels");
        return;
    }
    Descriptor d{0, ISO15765_FRAME_PAD, {0, 0, 0x07, 0xE8, 0}, {0, 0, 0x07, 0xE0, 0}};
    // On failure `channel_` goes back to 0 so the destructor does not disconnect a channel that
    // never opened.
    if (const uint32_t code = LogicalConnect_(can_.channel(), kIso15765Logical, 0, &d, &channel_)) {
        channel_ = 0;
        fail("PassThruLogicalConnect failed with " + std::to_string(code) + ": " + s_.lastError());
    }
}

IsoBenchChannel::~IsoBenchChannel() {
    if (channel_ != 0)
        LogicalDisconnect_(channel_);
}

bool IsoBenchChannel::fail(const std::string& what) {
    problem_ = what;
    return false;
}

bool IsoBenchChannel::exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer) {
    // Each request starts with the four identifier bytes of 0x7E0; for example, {0x10, 0x03}
    // becomes 00 00 07 E0 10 03, 6 bytes.
    out_.assign({0, 0, 0x07, 0xE0});
    out_.insert(out_.end(), request.begin(), request.end());
    PASSTHRU_MSG message{kIso15765Logical,
                         0,
                         0,
                         ISO15765_FRAME_PAD,
                         0,
                         static_cast<uint32_t>(out_.size()),
                         0,
                         out_.data(),
                         static_cast<uint32_t>(out_.size())};
    uint32_t one = 1;
    if (const uint32_t code = s_.QueueMsgs(channel_, &message, &one))
        return fail("PassThruQueueMsgs failed with " + std::to_string(code) + ": " + s_.lastError());
    for (;;) {
        PASSTHRU_MSG in{};
        in.ProtocolID = kIso15765Logical;
        in.DataBuffer = in_.data();
        in.DataBufferSize = static_cast<uint32_t>(in_.size());
        uint32_t count = 1;
        const uint32_t code = s_.ReadMsgs(channel_, &in, &count, kReadBoundMs);
        if (count == 0)
            return fail("no answer to service " + std::to_string(request[0]) + " (PassThruReadMsgs " +
                        std::to_string(code) + ")");
        // Skips transmit indications, first-frame notices and anything shorter than the 4
        // identifier bytes plus one service byte.
        if (in.RxStatus & (TX_INDICATION | TX_MSG_TYPE | START_OF_MESSAGE) || in.DataSize < 5)
            continue;
        // The answer keeps only the bytes after the identifier.
        answer.assign(in_.begin() + 4, in_.begin() + in.DataSize);
        if (answer.size() >= 3 && answer[0] == 0x7F && answer[2] == 0x78)
            continue; // response pending
        return true;
    }
}

bool IsoBenchChannel::positive(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer) {
    if (!exchange(request, answer))
        return false;
    // A positive answer starts with the request's service plus 0x40 (0x10 gives 0x50); any other
    // answer, a negative 0x7F one included, fails and lists its bytes in decimal.
    if (answer.empty() || answer[0] != static_cast<uint8_t>(request[0] + 0x40)) {
        std::string text;
        for (const uint8_t b : answer)
            text += " " + std::to_string(b);
        return fail("service " + std::to_string(request[0]) + " answered" + text);
    }
    return true;
}

bool IsoBenchChannel::startDownload(uint32_t size, uint32_t& maxRequest) {
    std::vector<uint8_t> answer;
    // Order matters: session 0x03, then session 0x02, then the seed request 0x27 0x01; each must
    // be positive before the next is sent.
    if (!positive({0x10, 0x03}, answer) || !positive({0x10, 0x02}, answer) || !positive({0x27, 0x01}, answer))
        return false;
    // The seed is what follows the service and sub-function bytes of the answer.
    const std::vector<uint8_t> seed(answer.begin() + 2, answer.end());
    const auto key = hx::diag::keyFromSeed(seed, hx::diag::kDefaultSecurityMask);
    if (!key)
        return fail("a seed of " + std::to_string(seed.size()) + " bytes");
    std::vector<uint8_t> request{0x27, 0x02};
    request.insert(request.end(), key->begin(), key->end());
    if (!positive(request, answer))
        return false;
    // Format byte 0x44 announces four address bytes, all zero, and four size bytes, with the size
    // written high byte first.
    if (!positive({0x34, 0x00, 0x44, 0, 0, 0, 0, static_cast<uint8_t>(size >> 24),
                   static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8),
                   static_cast<uint8_t>(size)},
                  answer))
        return false;
    // The high nibble of the second byte counts the length bytes that follow; for the answer 74 20
    // 0F FA the width is 2, so maxRequest is 0x0FFA, or 4090. It is then capped at 4095.
    const size_t width = answer.size() >= 2 ? answer[1] >> 4 : 0;
    if (width == 0 || answer.size() != 2 + width)
        return fail("malformed request-download answer");
    maxRequest = 0;
    for (size_t i = 0; i < width; ++i)
        maxRequest = maxRequest << 8 | answer[2 + i];
    maxRequest = std::min<uint32_t>(maxRequest, 4095);
    return true;
}

} // namespace hx::bench
