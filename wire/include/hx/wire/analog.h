#pragma once
// Analog operations of the analog module (module type 13): the data of an Initialize request
// whose first byte selects the operation.
//   set a pin:  1 | pin | millivolts (4, big-endian)   reply: none
//   read a pin: 2 | pin                                 reply: value (4, big-endian)
#include <cstdint>
#include <optional>

#include "hx/wire/bytes.h"

namespace hx::wire {

Bytes encodeSetPinVoltage(uint8_t pin, uint32_t millivolts);
Bytes encodeReadPinVoltage(uint8_t pin);
// The value of a read reply; nullopt when it is not exactly four bytes.
std::optional<uint32_t> parsePinVoltageReply(ByteView reply);

} // namespace hx::wire
