#pragma once
// The checks that many entry points share, each answering its fixed status code (0 when passed).
#include <cstdint>

#include "hx/passthru/api/api_session.h"

namespace hx::passthru {

// The device object exists: else ERR_INVALID_DEVICE_ID.
uint32_t checkDeviceExists(const ApiSession& session);
// The device object exists and deviceId is the current device ID: else ERR_INVALID_DEVICE_ID.
uint32_t checkDevice(const ApiSession& session, uint32_t deviceId);
// A device has been opened in this process: else ERR_DEVICE_NOT_OPEN.
uint32_t checkOpened(const ApiSession& session);
// No device object at all: ERR_DEVICE_NOT_OPEN (the answer of the calls that do not name a device).
uint32_t checkDeviceOpen(const ApiSession& session);
// The device reports its link up (logged when it is not): else ERR_DEVICE_NOT_CONNECTED.
uint32_t checkLink(const ApiSession& session);
// channelId is 1..99 and names an open channel: else ERR_INVALID_CHANNEL_ID.
uint32_t checkChannel(const ApiSession& session, uint32_t channelId);

// The first non-zero code of the checks, evaluated in order and stopping at the first failure.
template <typename... Checks> uint32_t firstFailure(Checks&&... checks) {
    uint32_t code = 0;
    ((code = checks()) || ...);
    return code;
}

} // namespace hx::passthru
