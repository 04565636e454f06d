#pragma once
// What each backend adds to the machine facts that are found the same way everywhere.
#include <optional>
#include <string>

namespace hx::platform::detail {

// The text without leading and trailing blanks and line ends.
std::string trimBlanks(std::string text);

// Where the operating system keeps the processor's name and frequency, asked when the
// processor's own brand string does not say.
std::string cpuBrandFromOs();
std::optional<double> cpuGHzFromOs();

} // namespace hx::platform::detail
