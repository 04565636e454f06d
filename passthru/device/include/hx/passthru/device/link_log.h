#pragma once
// How the links report to the debug log without knowing the device object: the owner hands in a
// sink that receives the function name, the level and the formatted text.
#include "hx/platform/printf_format.h"
#include <cstdint>
#include <functional>
#include <string>

namespace hx::passthru {

using LinkLogSink = std::function<void(const char* function, uint32_t level, const std::string& text)>;

// printf-style formatting into a std::string, cut at 1023 characters as every log line is.
std::string formatLogText(const char* format, ...) HX_PRINTF_FORMAT(1, 2);

} // namespace hx::passthru
