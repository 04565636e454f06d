/*
 * Formats debug lines and writes them through LogFile. A severity filter runs first, then
 * printf-style formatting into a 1024-byte buffer, then a line layout that shows the module name,
 * function, severity name, message and tick count. The free helpers accept a null log so that
 * objects built without one can still call them.
 */
#include <cstdio>
#include <string>

#include "hx/passthru/debug_log.h"

namespace hx::passthru {

namespace {
constexpr size_t kMessageSize = 1024;

std::string_view moduleName(std::string_view sourceFile) {
    // Only the last dot counts. "J2534Main.cpp" gives "J2534Main", "a.b.cpp" gives "a.b", and a
    // name with no dot is kept whole.
    const auto dot = sourceFile.rfind('.');
    return dot == std::string_view::npos ? sourceFile : sourceFile.substr(0, dot);
}
} // namespace

const char* severityName(uint32_t severity) {
    switch (severity) {
    case kSeverityError:
        return "ERROR";
    case kSeverityComment:
        return "COMMENT";
    case kSeverityData:
        return "DATA";
    case kSeverityFwError:
        return "FWERROR";
    default:
        return nullptr;
    }
}

DebugLog::DebugLog() : LogFile(Kind::Debug) {}

bool DebugLog::wants(uint32_t severity) const {
    // The severity must be exactly one named value. A severity of 3 has no name and is rejected
    // even when the mask has bits 1 and 2 set.
    return isOpen() && severityName(severity) != nullptr && (levelMask() & severity) != 0;
}

void DebugLog::write(const char* sourceFile, const char* function, uint32_t severity, const char* format,
                     ...) {
    va_list args;
    va_start(args, format);
    writeV(sourceFile, function, severity, format, args);
    va_end(args);
}

void DebugLog::writeV(const char* sourceFile, const char* function, uint32_t severity, const char* format,
                      va_list args) {
    // Checked before formatting, so filtered lines cost no vsnprintf.
    if (!wants(severity))
        return;
    char message[kMessageSize];
    // Output longer than 1023 characters is cut, and the buffer is always terminated.
    std::vsnprintf(message, sizeof message, format, args);
    writeText(sourceFile, function, severity, message);
}

void DebugLog::writeText(std::string_view sourceFile, std::string_view function, uint32_t severity,
                         std::string_view text) {
    // Checked again because writeText is also called directly.
    if (!wants(severity))
        return;
    const std::string source(moduleName(sourceFile));
    const std::string func(function);
    // Cut to 1023 characters, the same limit as the formatted path.
    const std::string message(text.substr(0, kMessageSize - 1));
    // The tick is read before withFile may wait up to a second for the lock, so it reflects the
    // time of the event.
    const unsigned long tick = hx::platform::tickCount();
    withFile([&](std::FILE* f) {
        std::fprintf(f, "%-20s, %-30s, %s, %-80s, %lu\n", source.c_str(), func.c_str(),
                     severityName(severity), message.c_str(), tick);
    });
}

void DebugLog::logStart(const char* sourceFile, const char* function) {
    writeText(sourceFile, function, kSeverityComment, "Start");
}

void DebugLog::logReturned(const char* sourceFile, const char* function, uint32_t code) {
    // Any nonzero code logs at error level. For example, 0x10 gives "returned 0x10" as ERROR.
    write(sourceFile, function, code == 0 ? kSeverityComment : kSeverityError, "returned 0x%02X", code);
}

DebugLog& debugLog() {
    static DebugLog instance;
    return instance;
}

void writeDebugV(DebugLog* log, const char* sourceFile, const char* function, uint32_t severity,
                 const char* format, va_list args) {
    if (log != nullptr)
        log->writeV(sourceFile, function, severity, format, args);
}

uint32_t logReturnedTo(DebugLog* log, const char* sourceFile, const char* function, uint32_t code) {
    if (log != nullptr)
        log->logReturned(sourceFile, function, code);
    // The code comes back whether or not a log was given.
    return code;
}

} // namespace hx::passthru
