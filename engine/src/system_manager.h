#pragma once
// The device's system manager: every control code of VNI_Server_SysMngr_IO_Control.
#include <cstdint>
#include <optional>

#include "hx/wire/bytes.h"

namespace hx::engine {

class SimulatedDevice;

// The reply data (repeating the control code in byte 0) or nullopt for the error reply.
// deviceTimeMicros is the device's running time stamp, in microseconds like the frame records'.
std::optional<wire::Bytes> handleControlCode(SimulatedDevice& device, wire::ByteView data,
                                             uint32_t deviceTimeMicros);

} // namespace hx::engine
