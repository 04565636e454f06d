#pragma once
// What the UDS client needs of a transport: send one request to an address, and the events that
// follow (the request was sent, a segmented answer began, an answer arrived, the transport failed).
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hx::diag {

struct TransportEvent {
    enum class Kind {
        Sent,       // the request's last frame went on the bus
        FirstFrame, // a segmented answer began
        Message,    // a whole answer
        Failed,     // the transport cannot go on (already reported)
    };
    Kind kind = Kind::Message;
    uint32_t from = 0; // the identifier a first frame or message came from
    std::vector<uint8_t> data;
};

class UdsTransport {
public:
    virtual ~UdsTransport() = default;
    // Queues one request to identifier `to`; false when it was refused (already reported).
    virtual bool send(uint32_t to, std::span<const uint8_t> request) = 0;
    // The next event within `wait`; nullopt when none came in time.
    virtual std::optional<TransportEvent> next(std::chrono::milliseconds wait) = 0;
};

} // namespace hx::diag
