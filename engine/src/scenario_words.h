#pragma once
// The words of a scenario value and the numbers in them, for every parser of scenario lines.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hx::engine {

// The words of a value, separated by blanks and tabs.
std::vector<std::string_view> words(std::string_view s);
// Decimal, or hexadecimal with 0x; the whole word must be the number, at most max.
std::optional<uint32_t> number(std::string_view s, uint32_t max);

} // namespace hx::engine
