/*
 * Bridges a C-style receive callback to an endpoint that can be detached. Deliver runs the stored
 * callback under the endpoint mutex and detach clears it under the same mutex, so once detach
 * returns, no later delivery reaches the old callback.
 */
#include "hx/passthru/channels/receive_endpoint.h"

#include <vector>

namespace hx::passthru {

void CReceiveEndpoint::Deliver(PASSTHRU_MSG* msg, void* context) {
    auto* endpoint = static_cast<CReceiveEndpoint*>(context);
    if (endpoint == nullptr) {
        return;
    }
    std::lock_guard lock(endpoint->mutex_);
    if (endpoint->callback_ != nullptr) {
        endpoint->callback_(msg, endpoint->context_);
    }
}

void CReceiveEndpoint::detach() {
    std::lock_guard lock(mutex_);
    callback_ = nullptr;
    context_ = nullptr;
}

void CReceiveEndpoint::keepForStaleSlot(std::shared_ptr<CReceiveEndpoint> endpoint) {
    // One small object per refused slot release, kept until the process ends.
    static std::mutex mutex;
    static std::vector<std::shared_ptr<CReceiveEndpoint>> kept;
    std::lock_guard lock(mutex);
    kept.push_back(std::move(endpoint));
}

} // namespace hx::passthru
