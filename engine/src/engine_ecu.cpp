#include "engine_ecu.h"

namespace hx::engine {

void EngineEcu::onFrame(const BusFrame& frame) {
    if (frame.extended() || (frame.id != kPhysicalRequest && frame.id != kFunctionalRequest) ||
        frame.length == 0 || frame.length > 8) {
        return;
    }
    BusFrame answer = frame;
    answer.id = kResponse;
    answer.data[0] = static_cast<uint8_t>(frame.data[0] + 0x40);
    bus_.transmit(answer, this); // delivered after the request, in bus order
}

} // namespace hx::engine
