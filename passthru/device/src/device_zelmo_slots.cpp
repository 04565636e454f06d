// CDeviceZelmo: what the device ioctl code may learn of a slot and ask of its module.
#include "hx/passthru/device/device_zelmo.h"

namespace hx::passthru {

namespace {

// Index 0 is never valid, so usable indexes run from 1 to kDeviceChannelSlots - 1.
bool validIndex(uint32_t channelIndex) {
    return channelIndex != 0 && channelIndex < kDeviceChannelSlots;
}

} // namespace

// Returns false for a null output, a bad index or a slot whose protocolId is 0. Otherwise facts is
// reset and filled under slotsMutex_, so all fields come from one moment.
bool CDeviceZelmo::ioctlSlotFacts(uint32_t channelIndex, SlotFacts* facts) const {
    if (facts == nullptr || !validIndex(channelIndex))
        return false;
    platform::MutexLock lock(slotsMutex_);
    const Slot& slot = slots_[channelIndex];
    if (slot.protocolId == 0)
        return false;
    *facts = SlotFacts{};
    facts->protocolId = slot.protocolId;
    facts->moduleId = slot.moduleId;
    facts->moduleType = slot.moduleType;
    facts->resource = slot.resource;
    facts->pinSelected = slot.pinSelected;
    facts->connectFlags = slot.connectFlags;
    facts->baudRate = slot.baudRate;
    facts->dataPhaseRate = slot.dataPhaseRate;
    facts->pinWord = slot.pinWord;
    facts->j1962Pins = slot.j1962Pins;
    facts->j1939Pins = slot.j1939Pins;
    return true;
}

VniResult CDeviceZelmo::ioctlModuleCommand(uint32_t channelIndex, uint8_t code, wire::ByteView data,
                                           wire::Bytes* reply) {
    SlotRoute route;
    // The module id comes from slotRoute. A route with module id 0 is rejected as InvalidArgument
    // before any request is sent.
    if (!slotRoute(channelIndex, &route) || route.moduleId == 0)
        return VniResult::InvalidArgument;
    return moduleRequest(route.moduleId, route.moduleType, code, data, reply);
}

std::optional<uint8_t> CDeviceZelmo::ioctlFlowControlHandle(uint32_t channelIndex) const {
    if (!validIndex(channelIndex))
        return std::nullopt;
    platform::MutexLock lock(slotsMutex_);
    const Slot& slot = slots_[channelIndex];
    // flowControlFilter is an index into filters. A negative index or a negative entry gives no
    // handle; otherwise the entry is narrowed to a byte.
    if (slot.flowControlFilter < 0 || slot.filters[static_cast<size_t>(slot.flowControlFilter)] < 0)
        return std::nullopt;
    return static_cast<uint8_t>(slot.filters[static_cast<size_t>(slot.flowControlFilter)]);
}

void CDeviceZelmo::ioctlSetBaudRate(uint32_t channelIndex, uint32_t baudRate) {
    if (!validIndex(channelIndex))
        return;
    platform::MutexLock lock(slotsMutex_);
    if (slots_[channelIndex].protocolId != 0)
        slots_[channelIndex].baudRate = baudRate;
}

// Affects only slots that carry J1939 state. Passing nullopt clears the wait without touching the
// event.
void CDeviceZelmo::ioctlExpectJ1939Address(uint32_t channelIndex, std::optional<J1939AddressWait> wait) {
    if (!validIndex(channelIndex))
        return;
    platform::MutexLock lock(slotsMutex_);
    Slot& slot = slots_[channelIndex];
    if (!slot.j1939)
        return;
    slot.j1939->waiting = wait;
    if (wait)
        slot.addressEvent->reset();
}

// slotsMutex_ is held only while fetching the pointer, so other slot calls are not blocked during
// the wait. The result is the event's wait result.
bool CDeviceZelmo::ioctlWaitJ1939Address(uint32_t channelIndex, std::chrono::milliseconds timeout) {
    if (!validIndex(channelIndex))
        return false;
    platform::Event* event = nullptr;
    {
        // The event is made once with the slot table and never replaced: safe to wait on unlocked.
        platform::MutexLock lock(slotsMutex_);
        event = slots_[channelIndex].addressEvent.get();
    }
    return event->wait(timeout);
}

void CDeviceZelmo::ioctlProtectJ1939Name(uint32_t channelIndex, uint8_t address,
                                         std::optional<std::array<uint8_t, 8>> name) {
    if (!validIndex(channelIndex))
        return;
    platform::MutexLock lock(slotsMutex_);
    Slot& slot = slots_[channelIndex];
    if (!slot.j1939)
        return;
    // A name marks the address as named and stores it. nullopt clears the mark and zeroes the
    // stored name.
    slot.j1939->named[address] = name.has_value();
    slot.j1939->names[address] = name.value_or(std::array<uint8_t, 8>{});
}

} // namespace hx::passthru
