#include "hx/passthru/api/entry_frame.h"

#include "hx/passthru/last_error.h"

namespace hx::passthru {

CJ2534BridgeApp& theApp() {
    return *CJ2534BridgeApp::current();
}

namespace {
CJ2534BridgeApp& appForFrame(const char* function) {
    debugLog().logStart(kEntrySource, function);
    return theApp();
}
} // namespace

EntryFrame::EntryFrame(const char* function) : function_(function), lock_(appForFrame(function)) {}

uint32_t EntryFrame::concurrentCall() {
    debugLog().logReturned(kEntrySource, function_, ERR_CONCURRENT_API_CALL);
    setLastErrorByCode(ERR_CONCURRENT_API_CALL);
    return ERR_CONCURRENT_API_CALL;
}

uint32_t EntryFrame::finish(uint32_t code) {
    if (code != ERR_FAILED)
        setLastErrorByCode(code);
    debugLog().logReturned(kEntrySource, function_, code);
    return code;
}

} // namespace hx::passthru
