#include "hx/passthru/api/entry_checks.h"

namespace hx::passthru {

uint32_t checkDeviceExists(const ApiSession& session) {
    return session.device() ? STATUS_NOERROR : ERR_INVALID_DEVICE_ID;
}

uint32_t checkDevice(const ApiSession& session, uint32_t deviceId) {
    return session.device() && deviceId == session.deviceId() ? STATUS_NOERROR : ERR_INVALID_DEVICE_ID;
}

uint32_t checkOpened(const ApiSession& session) {
    return session.everOpened() ? STATUS_NOERROR : ERR_DEVICE_NOT_OPEN;
}

uint32_t checkDeviceOpen(const ApiSession& session) {
    return session.device() ? STATUS_NOERROR : ERR_DEVICE_NOT_OPEN;
}

uint32_t checkLink(const ApiSession& session) {
    return session.linkUp(true) ? STATUS_NOERROR : ERR_DEVICE_NOT_CONNECTED;
}

uint32_t checkChannel(const ApiSession& session, uint32_t channelId) {
    return session.channel(channelId) ? STATUS_NOERROR : ERR_INVALID_CHANNEL_ID;
}

} // namespace hx::passthru
