#pragma once
// Request bytes typed on the command line: hex pairs, optionally separated by blanks, '.' or ':'
// ("22F190", "22 F1 90", "22.F1.90").
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hx::diag {

std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text);

} // namespace hx::diag
