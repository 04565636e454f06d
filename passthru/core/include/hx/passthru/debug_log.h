#pragma once
// The debug log: one line per event with source module, function, severity and tick count.
#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "hx/passthru/log_file.h"
#include "hx/platform/printf_format.h"

namespace hx::passthru {

// Severities of a debug line; the level mask selects which are written.
inline constexpr uint32_t kSeverityError = 1;
inline constexpr uint32_t kSeverityComment = 2;
inline constexpr uint32_t kSeverityData = 4;
inline constexpr uint32_t kSeverityFwError = 8;

// "ERROR", "COMMENT", "DATA", "FWERROR", or nullptr for anything else.
const char* severityName(uint32_t severity);

class DebugLog : public LogFile {
public:
    DebugLog();

    // True when a line of this severity would be written now (log open, bit set in the mask).
    bool wants(uint32_t severity) const;
    // sourceFile may carry an extension ("J2534Main.cpp"); the line shows the module name without it.
    void write(const char* sourceFile, const char* function, uint32_t severity, const char* format, ...)
        HX_PRINTF_FORMAT(5, 6);
    void writeV(const char* sourceFile, const char* function, uint32_t severity, const char* format,
                va_list args);
    void writeText(std::string_view sourceFile, std::string_view function, uint32_t severity,
                   std::string_view text);

    // The entry and exit lines of every operation: "Start" at comment level, and
    // "returned 0x%02X" at comment level for 0 and at error level otherwise.
    void logStart(const char* sourceFile, const char* function);
    void logReturned(const char* sourceFile, const char* function, uint32_t code);
};

// The library-wide debug log.
DebugLog& debugLog();

// The same lines through a log that may be absent (objects built without one, as in tests).
void writeDebugV(DebugLog* log, const char* sourceFile, const char* function, uint32_t severity,
                 const char* format, va_list args);
// Logs "returned 0x%02X" as logReturned does and hands the code back.
uint32_t logReturnedTo(DebugLog* log, const char* sourceFile, const char* function, uint32_t code);

} // namespace hx::passthru
