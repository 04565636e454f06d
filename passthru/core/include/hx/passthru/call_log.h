// The "Start" / "returned 0x%02X" pair that brackets every logged operation, written once.
#pragma once

#include <cstdint>

#include "hx/passthru/debug_log.h"
#include "hx/passthru/j2534.h"

namespace hx::passthru {

// Logs "Start" when made; returned() logs the result (as an error unless it is STATUS_NOERROR)
// and hands it back, so that `return call.returned(code);` is the single exit of an operation.
// Sink is any object with log(function, severity, format, ...) semantics, passed as a callable.
template <class Sink>
class CallLog {
public:
    CallLog(Sink sink, const char* function) : sink_(sink), function_(function) {
        sink_(function_, kSeverityComment, "Start");
    }
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    uint32_t returned(uint32_t code) const {
        sink_(function_, code == STATUS_NOERROR ? kSeverityComment : kSeverityError, "returned 0x%02X",
              static_cast<unsigned>(code));
        return code;
    }
    const char* function() const { return function_; }

private:
    Sink sink_;
    const char* function_;
};

} // namespace hx::passthru
