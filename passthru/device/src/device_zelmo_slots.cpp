// CDeviceZelmo: what the device ioctl code may learn of a slot and ask of its module.
#include <mutex>

#include "hx/passthru/device/device_zelmo.h"

namespace hx::passthru {

bool CDeviceZelmo::ioctlSlotFacts(uint32_t channelIndex, SlotFacts* facts) const {
    if (facts == nullptr || channelIndex == 0 || channelIndex >= kDeviceChannelSlots)
        return false;
    std::lock_guard lock(slotsMutex_);
    const Slot& slot = slots_[channelIndex];
    if (slot.protocolId == 0)
        return false;
    *facts = SlotFacts{};
    facts->protocolId = slot.protocolId;
    facts->moduleId = slot.moduleId;
    return true;
}

VniResult CDeviceZelmo::ioctlModuleCommand(uint32_t, uint8_t, wire::ByteView, wire::Bytes*) {
    return VniResult::InvalidArgument; // filled in with the module table
}

std::optional<uint8_t> CDeviceZelmo::ioctlFlowControlHandle(uint32_t) const {
    return std::nullopt;
}

void CDeviceZelmo::ioctlSetBaudRate(uint32_t, uint32_t) {}

void CDeviceZelmo::ioctlExpectJ1939Address(uint32_t, std::optional<J1939AddressWait>) {}

bool CDeviceZelmo::ioctlWaitJ1939Address(uint32_t, std::chrono::milliseconds) {
    return false;
}

void CDeviceZelmo::ioctlProtectJ1939Name(uint32_t, uint8_t, std::optional<std::array<uint8_t, 8>>) {}

} // namespace hx::passthru
