// The copies the device keeps for its ioctls.
#include "hx/passthru/device/device_ioctl_state.h"

namespace hx::passthru::devioctl {

// Returns a copy of the device copies taken under the mutex, so the caller never reads them while
// commit or onConnect is writing them.
DeviceCopies DeviceIoctlState::device() const {
    platform::MutexLock lock(mutex_);
    return device_;
}

J1939Block DeviceIoctlState::j1939(uint32_t slot) const {
    platform::MutexLock lock(mutex_);
    // A slot at or past kDeviceChannelSlots gets a default-constructed block instead of an
    // out-of-range read.
    return slot < kDeviceChannelSlots ? j1939_[slot] : J1939Block{};
}

// The device copies are replaced on every call; the slot's J1939 block is stored only when the
// slot is in range, so an invalid slot still updates the device copies.
void DeviceIoctlState::commit(uint32_t slot, const DeviceCopies& device, const J1939Block& j1939) {
    platform::MutexLock lock(mutex_);
    device_ = device;
    if (slot < kDeviceChannelSlots)
        j1939_[slot] = j1939;
}

J1939Name DeviceIoctlState::protectedName(uint32_t slot, uint8_t address) const {
    platform::MutexLock lock(mutex_);
    if (slot >= kDeviceChannelSlots)
        return {};
    const auto it = names_[slot].find(address);
    return it == names_[slot].end() ? J1939Name{} : it->second;
}

// An engaged name stores or overwrites the entry for the address; an empty optional erases it, so
// protectedName then returns a default name.
void DeviceIoctlState::setProtectedName(uint32_t slot, uint8_t address, std::optional<J1939Name> name) {
    platform::MutexLock lock(mutex_);
    if (slot >= kDeviceChannelSlots)
        return;
    if (name)
        names_[slot][address] = *name;
    else
        names_[slot].erase(address);
}

void DeviceIoctlState::onConnect(uint32_t slot, uint8_t moduleType) {
    platform::MutexLock lock(mutex_);
    // Resets the device copies for the module's family, then drops the slot's J1939 block and
    // every protected name, so nothing from an earlier connection survives a reconnect.
    resetOnConnect(familyOfModule(moduleType), device_);
    if (slot < kDeviceChannelSlots) {
        j1939_[slot] = J1939Block{};
        names_[slot].clear();
    }
}

} // namespace hx::passthru::devioctl
