#include "hx/passthru/api/select_result.h"

#include "hx/passthru/j2534.h"

namespace hx::passthru {

uint32_t selectResult(size_t readyCount, uint32_t threshold, uint32_t timeoutMs) {
    if (threshold != 0 && readyCount == 0)
        return ERR_BUFFER_EMPTY;
    if (threshold != 0 && timeoutMs != 0 && readyCount < threshold)
        return ERR_TIMEOUT;
    return STATUS_NOERROR;
}

} // namespace hx::passthru
