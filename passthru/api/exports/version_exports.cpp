// Entry points that need no device: the library version and the last-error text.
#include <cstring>

#include "hx/passthru/api/entry_frame.h"
#include "hx/passthru/last_error.h"

using namespace hx::passthru;

namespace {
constexpr const char* kLibraryVersionText = "3.10";
}

HX_EXPORT uint32_t GetVersionStr(char* pBuffer, int32_t BufferSize) {
    CallLockGuard lock(theApp());
    if (!lock.owns()) {
        debugLog().logReturned(kEntrySource, "GetVersionStr()", ERR_CONCURRENT_API_CALL);
        return ERR_CONCURRENT_API_CALL;
    }
    if (pBuffer == nullptr)
        return ERR_NULL_PARAMETER;
    if (BufferSize <= 4)
        return ERR_EXCEEDED_LIMIT;
    std::memcpy(pBuffer, kLibraryVersionText, std::strlen(kLibraryVersionText) + 1);
    return STATUS_NOERROR;
}

HX_EXPORT uint32_t PassThruGetLastError(char* pErrorDescription) {
    EntryFrame frame("PassThruGetLastError()");
    if (frame.busy())
        return frame.concurrentCall();
    if (pErrorDescription == nullptr) {
        // The stored text stays: it is what the caller wants to read once it passes a buffer.
        return frame.logReturned(ERR_NULL_PARAMETER);
    }
    readLastError(pErrorDescription);
    debugLog().write(kEntrySource, frame.function(), kSeverityComment, "returned %s", pErrorDescription);
    return STATUS_NOERROR;
}
