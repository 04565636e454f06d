#include "echo_ecu.h"

namespace hx::engine {

void EchoEcu::onFrame(const BusFrame& frame) {
    if (frame.extended() != setup_.extendedId ||
        (frame.id != setup_.requestId && frame.id != setup_.functionalId) || frame.length == 0 ||
        frame.length > 8) {
        return;
    }
    BusFrame answer = frame;
    answer.id = setup_.responseId;
    answer.data[0] = static_cast<uint8_t>(frame.data[0] + 0x40);
    bus_.transmit(answer, this); // delivered after the request, in bus order
}

} // namespace hx::engine
