#pragma once
// Where PassThruIoctl sends each IoctlID and which pointers it must or must not get.
#include <cstdint>
#include <optional>

namespace hx::passthru {

enum class IoctlTarget {
    Channel,      // a channel object
    Device,       // the device object; ChannelID must be the device ID
    DeviceConfig, // the library's device configuration cache (0x8007, 0x8008)
    NotSupported, // always ERR_NOT_SUPPORTED after the device checks
};
enum class PointerRule { Unchecked, Required, MustBeNull };

struct IoctlRoute {
    IoctlTarget target;
    PointerRule input;
    PointerRule output;
};

// The route of an IoctlID; nullopt for an ID the library does not accept (ERR_INVALID_IOCTL_ID).
std::optional<IoctlRoute> ioctlRoute(uint32_t ioctlId);
// ERR_NULL_REQUIRED, ERR_NULL_PARAMETER or STATUS_NOERROR for the pointers of a call.
uint32_t checkIoctlPointers(const IoctlRoute& route, const void* input, const void* output);

} // namespace hx::passthru
