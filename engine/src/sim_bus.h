#pragma once
// The simulated vehicle side, for the bus modules that later issues add (CAN, ISO 15765, ...):
// a bus carries frames between the device's bus modules and the simulated ECUs attached to it.
// Delivery is immediate (tests) or paced at the bus's bit rate (wire time, benchmarks). Nothing
// in the current build attaches to a bus yet; the analog module needs none.
#include <cstdint>

#include "hx/wire/bytes.h"

namespace hx::engine {

struct BusFrame {
    uint32_t id = 0;
    uint32_t flags = 0; // bus-specific: extended id, FD, ...
    wire::Bytes data;
};

enum class BusTiming { Immediate, WireTime };

class BusNode {
public:
    virtual ~BusNode() = default;
    // Called for every frame another node put on the bus, in bus order.
    virtual void onFrame(const BusFrame& frame) = 0;
};

class SimBus {
public:
    virtual ~SimBus() = default;
    virtual void attach(BusNode& node) = 0;
    virtual void detach(BusNode& node) = 0;
    // Delivers the frame to every attached node but the sender.
    virtual void transmit(const BusFrame& frame, const BusNode& sender) = 0;
};

// A simulated control unit on a bus (for example an engine ECU answering OBD-II and UDS).
class Ecu : public BusNode {
public:
    virtual void attachTo(SimBus& bus) = 0;
};

} // namespace hx::engine
