#pragma once
// The engine control unit of the default scenario: a request on 0x7E0 (physical) or 0x7DF
// (functional) with 1..8 data bytes and an 11-bit identifier is answered by one frame on 0x7E8
// carrying the request's bytes with byte 0 plus 0x40, of the same kind (classic or CAN FD).
#include "sim_bus.h"

namespace hx::engine {

class EngineEcu final : public BusNode {
public:
    static constexpr uint32_t kPhysicalRequest = 0x7E0;
    static constexpr uint32_t kFunctionalRequest = 0x7DF;
    static constexpr uint32_t kResponse = 0x7E8;

    explicit EngineEcu(SimBus& bus) : bus_(bus) {}
    void onFrame(const BusFrame& frame) override;

private:
    SimBus& bus_;
};

} // namespace hx::engine
