#pragma once
// The scenario's ecu lines for the byte buses: `ecu = <kind>[@<pin>] <type> [words]`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hx/engine/scenario.h"

namespace hx::engine {

// An ecu line whose first word names a byte bus (kline, vpw, sci@12 ...), not CAN pins or a CAN bus.
bool isByteEcuLine(std::string_view value);

// kline obd9141|kwp2000|ueb [address <byte>] [idle_ms <ms>] [fast_init_only (kwp2000)]
// vpw|pwm obd
// sci|gmuart|diagh|j1708 echo|peer
std::optional<ByteEcuSetup> parseByteEcuLine(std::string_view value, std::string& error);

// Empty, or why the ECU cannot join the ones before it: two nodes on one bus that answer the
// same message would talk over each other (two peers would answer each other for ever).
std::string byteEcuClash(const std::vector<ByteEcuSetup>& before, const ByteEcuSetup& e);

} // namespace hx::engine
