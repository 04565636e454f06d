#include "hx/passthru/api/entry_frame.h"

#include <cstdarg>

#include "hx/passthru/last_error.h"

namespace hx::passthru {

CJ2534BridgeApp& theApp() {
    return *CJ2534BridgeApp::current();
}

void EntryLogSink::operator()(const char* function, uint32_t severity, const char* format, ...) const {
    DebugLog& log = debugLog();
    if (!log.wants(severity))
        return;
    va_list args;
    va_start(args, format);
    log.writeV(kEntrySource, function, severity, format, args);
    va_end(args);
}

EntryFrame::EntryFrame(const char* function) : call_(EntryLogSink{}, function), lock_(theApp()) {}

uint32_t EntryFrame::concurrentCall() {
    setLastErrorByCode(ERR_CONCURRENT_API_CALL);
    return call_.returned(ERR_CONCURRENT_API_CALL);
}

uint32_t EntryFrame::finish(uint32_t code) {
    if (code != ERR_FAILED)
        setLastErrorByCode(code);
    return call_.returned(code);
}

} // namespace hx::passthru
