#pragma once
// The MsgHandles of the transport messages a channel has queued and not yet seen reported as sent,
// oldest first. The device reports each sent message with its identifier and whole payload, and
// sends a channel's messages in the order they were queued, so a report belongs to the oldest
// pending message with the same bytes; pending messages queued before that one were lost on the
// way (the device ends a failed transfer without a report) and are forgotten.
//
// The application's thread adds, the device reader takes: every operation takes the lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "hx/passthru/j2534.h"

namespace hx::passthru {

class CTransmitHandles {
public:
    // More pending messages than a transmit queue holds: the oldest are forgotten.
    static constexpr size_t kCapacity = 4128;

    void add(const PASSTHRU_MSG& msg);
    // Forgets the newest count messages (they were not queued after all).
    void dropNewest(size_t count);
    // The handle of the pending message this report is for; none when it is for no message of ours.
    std::optional<uint32_t> take(const PASSTHRU_MSG& report);
    size_t pending() const;

private:
    struct Pending {
        uint32_t handle;
        std::vector<uint8_t> data;
    };
    mutable std::mutex mutex_;
    std::deque<Pending> pending_;
};

} // namespace hx::passthru
