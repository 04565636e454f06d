#pragma once
// The simulated vehicle side: a bus carries frames between the device's bus modules and the
// simulated ECUs attached to it. Every frame goes on the bus in one order; every node but the
// sender hears it (onFrame) and the sender learns when it went out (onSent), at the same place
// in that order. After a run of deliveries the bus tells its nodes it is idle (onIdle), which is
// where a module hands what it collected to its link in one write.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>

#include "hx/wire/bytes.h"

namespace hx::engine {

using BusClock = std::chrono::steady_clock;

// One frame as it travels; fixed size, so queuing it allocates nothing.
struct BusFrame {
    static constexpr size_t kMaxData = 64;
    static constexpr uint8_t kExtended = 0x01; // 29-bit identifier
    static constexpr uint8_t kFd = 0x02;       // CAN FD frame
    static constexpr uint8_t kBitRateSwitch = 0x04;
    static constexpr uint8_t kHighVoltage = 0x08; // single-wire CAN wake-up

    uint32_t id = 0;
    uint8_t flags = 0;
    uint8_t length = 0;
    std::array<uint8_t, kMaxData> data{};
    BusClock::time_point time{}; // when the frame finished on the bus; set by the bus

    wire::ByteView payload() const { return {data.data(), length}; }
    bool extended() const { return (flags & kExtended) != 0; }
};

enum class BusTiming { Immediate, WireTime };

class BusNode {
public:
    virtual ~BusNode() = default;
    // A frame another node put on the bus.
    virtual void onFrame(const BusFrame& frame) = 0;
    // This node's own frame went on the bus.
    virtual void onSent(const BusFrame& /*frame*/) {}
    // The bus delivered what it had for now.
    virtual void onIdle() {}
};

class SimBus {
public:
    virtual ~SimBus() = default;
    virtual void attach(BusNode& node) = 0;
    // Once it returns, no delivery to the node is under way or will start.
    virtual void detach(BusNode& node) = 0;
    // Queues frames from the sender. Immediate timing delivers them before returning unless
    // another thread is delivering already (it then delivers these too); wire time delivers them
    // from the bus's own thread when each has had its time on the wire.
    virtual void transmit(std::span<const BusFrame> frames, const BusNode* sender) = 0;
    void transmit(const BusFrame& frame, const BusNode* sender) { transmit(std::span(&frame, 1), sender); }
};

} // namespace hx::engine
