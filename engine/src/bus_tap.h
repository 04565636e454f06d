#pragma once
// Something that sees every frame a bus carries, in the bus's order, as it is delivered: a capture
// file. Called on the delivering thread, so it must be quick and must not wait.
#include "sim_bus.h"

namespace hx::engine {

class BusTap {
public:
    virtual ~BusTap() = default;
    virtual void onBusFrame(const BusFrame& frame) = 0;
};

} // namespace hx::engine
