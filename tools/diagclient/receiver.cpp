/*
 * Reads up to kBatch messages per call from the session's channel, prints each through
 * formatMessage and passes it to an optional callback.
 */
#include "receiver.h"

#include <cstdio>

namespace hx::diag {

Receiver::Receiver(const Session& session) : session_(session) {}

std::optional<uint32_t> Receiver::poll(std::chrono::milliseconds wait,
                                       const std::function<void(const PASSTHRU_MSG&)>& seen) {
    // Every slot is reset and pointed back at its own fixed buffer before each read, so nothing
    // ReadMsgs changed in the previous batch carries over.
    for (uint32_t i = 0; i < kBatch; ++i) {
        messages_[i] = PASSTHRU_MSG{};
        messages_[i].ProtocolID = session_.bus().fd ? FD_CAN_PS : CAN;
        messages_[i].DataBuffer = buffers_[i].data();
        messages_[i].DataBufferSize = kBytes;
    }
    // Goes in as the batch capacity and comes back from ReadMsgs as the number of messages
    // actually read.
    uint32_t count = kBatch;
    const uint32_t code = session_.library().api().ReadMsgs(session_.channelId(), messages_.data(), &count,
                                                            static_cast<uint32_t>(wait.count()));
    // An overflow is only warned about and the frames read are still printed. Timeout and an empty
    // buffer are normal outcomes, in which count may be 0.
    if (code == ERR_BUFFER_OVERFLOW)
        std::fputs("hx-diag: receive queue overflowed, older frames were lost\n", stderr);
    else if (code != STATUS_NOERROR && code != ERR_BUFFER_EMPTY && code != ERR_TIMEOUT) {
        failed(session_.library(), "PassThruReadMsgs", code);
        return std::nullopt;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::printf("%s\n", formatMessage(messages_[i]).c_str());
        if (seen)
            seen(messages_[i]);
    }
    std::fflush(stdout);
    return count;
}

} // namespace hx::diag
