#pragma once
// The information queries the device answers from fixed tables: GET_DEVICE_INFO,
// GET_PROTOCOL_INFO and GET_RESOURCE_INFO. Pure functions over the caller's structures; each
// checks the pointers it reads before reading them.
#include <cstdint>
#include <functional>
#include <optional>

#include "hx/passthru/j2534.h"

namespace hx::passthru::devioctl {

// Output of GET_RESOURCE_INFO: the caller names a protocol and a resource, the device says whether
// the resource is valid.
struct ResourceInfo {
    uint32_t ProtocolID;
    RESOURCE_STRUCT Resource;
    uint32_t Valid; // set by the device: 1 valid, 0 not
};

// A refusal's last-error text (and log line), or nullptr when the refusal has none.
struct InfoResult {
    uint32_t status = STATUS_NOERROR;
    const char* error = nullptr;
};

// The ProtocolIDs the resource and protocol queries accept, and the logical ones among them.
bool isInfoProtocol(uint32_t protocolId);
bool isLogicalInfoProtocol(uint32_t protocolId);

// Parameter 1 reads the serial number: readSerial answers it, nullopt when the read failed.
InfoResult fillDeviceInfo(SPARAM_LIST* list, const std::function<std::optional<uint32_t>()>& readSerial);
InfoResult fillProtocolInfo(const uint32_t* protocolId, SPARAM_LIST* list);
InfoResult checkResourceInfo(const uint32_t* selector, ResourceInfo* info);

} // namespace hx::passthru::devioctl
