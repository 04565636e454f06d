#pragma once
// What the device keeps for its ioctls: the configuration block copies (device-wide and per slot)
// and the J1939 NAMEs each slot protects. A change is planned from a snapshot, sent, and kept only
// once the module accepted it; changeLock() keeps two changes from interleaving between the two.
// No thread that reads device replies ever takes these locks.
#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "hx/passthru/device/device_base.h"
#include "hx/passthru/device/device_ioctl_config.h"
#include "hx/passthru/device/device_ioctl_ops.h"
#include "hx/platform/mutex.h"

namespace hx::passthru::devioctl {

class DeviceIoctlState {
public:
    // Held by a configuration change from its snapshot to its commit (across the module request).
    platform::Mutex& changeLock() HX_RETURN_CAPABILITY(change_) { return change_; }

    // The copies a change starts from, and the copies it keeps once the module accepted it.
    DeviceCopies device() const;
    J1939Block j1939(uint32_t slot) const;
    void commit(uint32_t slot, const DeviceCopies& device, const J1939Block& j1939);

    // The NAME protected at an address of a slot (all zeros when none).
    J1939Name protectedName(uint32_t slot, uint8_t address) const;
    void setProtectedName(uint32_t slot, uint8_t address, std::optional<J1939Name> name);

    // A module of this type was connected on the slot: its family's copies go back to their defaults,
    // and the slot's J1939 block and NAMEs are cleared.
    void onConnect(uint32_t slot, uint8_t moduleType);

private:
    platform::Mutex change_;
    mutable platform::Mutex mutex_;
    DeviceCopies device_ HX_GUARDED_BY(mutex_);
    std::array<J1939Block, kDeviceChannelSlots> j1939_ HX_GUARDED_BY(mutex_);
    std::array<std::map<uint8_t, J1939Name>, kDeviceChannelSlots> names_ HX_GUARDED_BY(mutex_);
};

} // namespace hx::passthru::devioctl
