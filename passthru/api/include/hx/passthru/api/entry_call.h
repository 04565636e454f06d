#pragma once
// One helper that runs the body of an exported entry point inside the common call frame: "Start",
// the zero-wait call lock, the last-error rule (code 7 keeps the text its layer stored) and the
// "returned 0x%02X" line. No exception leaves an export: one that escapes a body becomes
// ERR_FAILED with a "Main : " text.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "hx/passthru/api/entry_frame.h"
#include "hx/platform/printf_format.h"

namespace hx::passthru {

// What a body returns: the status code and, for a success, an optional tail of the
// "returned 0x%02X" line (e.g. " *pulDeviceID=101").
struct EntryResult {
    EntryResult(uint32_t c) : code(c) {} // NOLINT(google-explicit-constructor): bodies return codes
    EntryResult(uint32_t c, std::string tail) : code(c), successTail(std::move(tail)) {}
    uint32_t code;
    std::string successTail;
};

// Ends the frame with the result (shared by every entry point).
uint32_t finishEntry(EntryFrame& frame, const EntryResult& result);
// The answer when a body threw.
uint32_t failedByException(EntryFrame& frame, const char* what);

template <typename Body> uint32_t runEntry(const char* function, Body&& body) {
    EntryFrame frame(function);
    if (frame.busy())
        return frame.concurrentCall();
    try {
        return finishEntry(frame, std::forward<Body>(body)());
    } catch (const std::exception& e) {
        return failedByException(frame, e.what());
    } catch (...) {
        return failedByException(frame, "unexpected failure");
    }
}

// Logs one line of an entry point under its source name (nothing formatted when not wanted).
void entryLog(const char* function, uint32_t severity, const char* format, ...) HX_PRINTF_FORMAT(3, 4);

} // namespace hx::passthru
