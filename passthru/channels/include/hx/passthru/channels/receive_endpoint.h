#pragma once
// What a device slot points at instead of the channel itself. The channel detaches it before it
// goes; a frame that reaches the slot afterwards (the device refused to free it) reaches nobody.
// An endpoint whose slot the device kept is itself kept until the process ends, so the device
// never holds a pointer to freed memory.
#include <memory>
#include <mutex>

#include "hx/passthru/device/device_base.h"

namespace hx::passthru {

class CReceiveEndpoint {
public:
    CReceiveEndpoint(DeviceRxCallback callback, void* context) : callback_(callback), context_(context) {}
    CReceiveEndpoint(const CReceiveEndpoint&) = delete;
    CReceiveEndpoint& operator=(const CReceiveEndpoint&) = delete;

    // The callback handed to the device; context is the endpoint.
    static void Deliver(PASSTHRU_MSG* msg, void* context);

    // No frame is passed on after this returns; a delivery under way is waited for.
    void detach();

    // Keeps an endpoint alive for a slot the device did not free.
    static void keepForStaleSlot(std::shared_ptr<CReceiveEndpoint> endpoint);

private:
    std::mutex mutex_;
    DeviceRxCallback callback_;
    void* context_;
};

} // namespace hx::passthru
