/*
 * Formats printf-style text into a 1024-byte buffer and returns it as a string, so any longer
 * result is cut to 1023 characters.
 */
#include "hx/passthru/device/link_log.h"

#include <cstdarg>
#include <cstdio>

namespace hx::passthru {

std::string formatLogText(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

} // namespace hx::passthru
