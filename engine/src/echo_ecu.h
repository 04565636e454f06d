#pragma once
// A CAN-level test partner: a classic or CAN FD frame with 1..8 data bytes on its physical or
// functional request id (of its identifier width) is answered by one frame of the same kind on its
// response id, carrying the request's bytes with byte 0 plus 0x40.
#include "hx/engine/scenario.h"
#include "sim_bus.h"

namespace hx::engine {

class EchoEcu final : public BusNode {
public:
    EchoEcu(SimBus& bus, const EcuSetup& setup) : bus_(bus), setup_(setup) {}
    void onFrame(const BusFrame& frame) override;

private:
    SimBus& bus_;
    const EcuSetup setup_;
};

} // namespace hx::engine
