/*
 * Builds the data bytes of the analog module's set-pin and read-pin operations and reads the read
 * reply, all numbers big-endian.
 */
#include "hx/wire/analog.h"

#include "hx/wire/codes.h"

namespace hx::wire {

// Example: pin 3 at 5000 mV gives 01 03 00 00 13 88.
Bytes encodeSetPinVoltage(uint8_t pin, uint32_t millivolts) {
    Bytes out{analog::kSetPinVoltage, pin};
    putU32(out, millivolts);
    return out;
}

Bytes encodeReadPinVoltage(uint8_t pin) {
    return Bytes{analog::kReadPinVoltage, pin};
}

std::optional<uint32_t> parsePinVoltageReply(ByteView reply) {
    if (reply.size() != 4) {
        return std::nullopt;
    }
    return getU32(reply, 0);
}

} // namespace hx::wire
