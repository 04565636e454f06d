#include "hx/passthru/api/entry_call.h"

#include <cstdarg>

#include "hx/passthru/last_error.h"

namespace hx::passthru {

uint32_t finishEntry(EntryFrame& frame, const EntryResult& result) {
    if (result.code != STATUS_NOERROR || result.successTail.empty())
        return frame.finish(result.code);
    setLastErrorByCode(STATUS_NOERROR);
    debugLog().write(kEntrySource, frame.function(), kSeverityComment, "returned 0x%02X%s", 0u,
                     result.successTail.c_str());
    return STATUS_NOERROR;
}

uint32_t failedByException(EntryFrame& frame, const char* what) {
    setLastErrorText("Main : %s", what);
    return frame.finish(ERR_FAILED);
}

void entryLog(const char* function, uint32_t severity, const char* format, ...) {
    DebugLog& log = debugLog();
    if (!log.wants(severity))
        return;
    va_list args;
    va_start(args, format);
    log.writeV(kEntrySource, function, severity, format, args);
    va_end(args);
}

} // namespace hx::passthru
