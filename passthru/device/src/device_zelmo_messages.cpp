// CDeviceZelmo: transmissions, message filters and periodic messages of a channel slot, each one
// module command in its family's layout, and the slot's tables of device handles.
#include "hx/passthru/device/device_zelmo.h"
#include "hx/passthru/last_error.h"
#include "hx/wire/codes.h"

namespace hx::passthru {

namespace {

using std::chrono::milliseconds;

// Periodic interval bounds in milliseconds, both inclusive: 4 or 65536, for example, give
// ERR_INVALID_TIME_INTERVAL.
constexpr uint32_t kMinPeriodicInterval = 5;
constexpr uint32_t kMaxPeriodicInterval = 65535;

// The UART echo byte module numbers its filter commands differently.
struct FilterCodes {
    uint8_t start;
    uint8_t stop;
    uint8_t stopAll;
};
// Any module type other than the UART echo byte one gets the generic filter codes.
FilterCodes filterCodes(uint8_t moduleType) {
    if (moduleType == wire::module::kUartEchoByte)
        return {wire::uebcmd::kStartFilter, wire::uebcmd::kStopFilter, wire::uebcmd::kStopAllFilters};
    return {wire::modcmd::kStartFilter, wire::modcmd::kStopFilter, wire::modcmd::kStopAllFilters};
}

// Only a non-zero size with a null buffer counts as missing; an empty message with a null buffer
// passes.
bool dataMissing(const PASSTHRU_MSG& msg) {
    return msg.DataSize > 0 && msg.DataBuffer == nullptr;
}

} // namespace

// The word in the message comes from the protocol's pin-selected table row, periodic or write
// wording, or "?" when the protocol has no row.
uint32_t CDeviceZelmo::refuseWithoutPins(const char* function, const SlotRoute& route, bool periodic) {
    const auto* row = devtab::findPinSelected(route.protocolId);
    const char* word = row == nullptr ? "?" : (periodic ? row->periodicPinsWord : row->writePinsWord);
    Log(function, kSeverityError, "Pins not assigned for %s", word);
    // Writes come from the write pump: their causes go to the log, never into the application's
    // last-error text.
    if (periodic)
        setLastErrorText("Pins not assigned for %s", word);
    return ERR_PIN_INVALID;
}

// Stores handle in the first free (negative) entry of the filter or periodic table and returns
// that entry's index as the caller's id, or -1 when every entry is taken; the lock keeps two
// starts from taking one entry.
int CDeviceZelmo::takeEntry(uint32_t channelIndex, bool filters, uint8_t handle) {
    platform::MutexLock lock(slotsMutex_);
    Slot& slot = slots_[channelIndex];
    HandleTable& table = filters ? slot.filters : slot.periodics;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] < 0) {
            table[i] = handle;
            return static_cast<int>(i);
        }
    }
    return -1;
}

uint32_t CDeviceZelmo::vWriteMsgs(uint32_t channelIndex, PASSTHRU_MSG* msg, uint32_t) {
    static constexpr const char* kFn = "vWriteMsgs()";
    const Call call = this->call(kFn);
    if (msg == nullptr || dataMissing(*msg))
        return call.returned(ERR_NULL_PARAMETER);
    SlotRoute route;
    if (!slotRoute(channelIndex, &route))
        return call.returned(ERR_INVALID_CHANNEL_ID);
    // A pin-selected slot whose module has not been created yet is refused with ERR_PIN_INVALID.
    if (route.pinSelected && route.moduleId == 0)
        return call.returned(refuseWithoutPins(kFn, route, false));
    const auto& family = devtab::familyRowOf(route.protocolId);
    bool noWait = false;
    // encodeWrite may set noWait; an empty result, like a family of None, means the protocol
    // cannot be written.
    const auto data = devtab::encodeWrite(family, *msg, &noWait);
    if (!data || family.family == devtab::Family::None)
        return call.returned(ERR_NOT_SUPPORTED);
    // ISO 15765 writes wait as long as the channel's remaining transmit time-out (in Timestamp).
    const milliseconds supplied =
        devtab::isIso15765Family(family.family) ? milliseconds{msg->Timestamp} : milliseconds{0};
    // noWait switches the request from waiting for a reply to a windowed wait.
    const VniResult r =
        moduleRequest(route.moduleId, route.moduleType, wire::modcmd::kWriteMessages, *data, nullptr,
                      noWait ? VniDriver::Wait::Windowed : VniDriver::Wait::Reply, supplied);
    // The message size is logged whatever the result.
    Log(kFn, kSeverityData, "returned msg size 0x%02X", static_cast<unsigned>(msg->DataSize));
    if (r != VniResult::Ok) {
        Log(kFn, kSeverityError, "WriteMsgsFail returned error 0x%02X", vniCode(r));
        Log(kFn, kSeverityError, "Device error in transmit message.");
        return call.returned(ERR_FAILED);
    }
    Log(kFn, kSeverityComment, "WriteMsgsPass");
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vStartPeriodic(uint32_t channelIndex, const PASSTHRU_MSG* msg, uint32_t intervalMs,
                                      uint32_t* periodicId) {
    static constexpr const char* kFn = "vStartPeriodic()";
    const Call call = this->call(kFn);
    if (msg == nullptr || periodicId == nullptr || dataMissing(*msg))
        return call.returned(ERR_NULL_PARAMETER);
    if (intervalMs < kMinPeriodicInterval || intervalMs > kMaxPeriodicInterval)
        return call.returned(ERR_INVALID_TIME_INTERVAL);
    SlotRoute route;
    if (!slotRoute(channelIndex, &route))
        return call.returned(ERR_INVALID_CHANNEL_ID);
    if (route.pinSelected && route.moduleId == 0)
        return call.returned(refuseWithoutPins(kFn, route, true));
    const auto data = devtab::encodePeriodic(devtab::familyRowOf(route.protocolId), *msg, intervalMs);
    if (!data)
        return call.returned(ERR_NOT_SUPPORTED);
    wire::Bytes reply;
    VniResult r =
        moduleRequest(route.moduleId, route.moduleType, wire::modcmd::kStartPeriodic, *data, &reply);
    // An empty reply counts as failure, since its first byte is the device's handle for the
    // periodic message.
    if (r == VniResult::Ok && reply.empty())
        r = VniResult::InvalidArgument; // no handle
    if (r != VniResult::Ok) {
        Log(kFn, kSeverityError, "StartPeriodicFail returned error 0x%02X", vniCode(r));
        setLastErrorText("Device error in start periodic message.");
        return call.returned(ERR_FAILED);
    }
    // The caller receives the entry index, not the device handle; the handle stays in the periodic
    // table.
    const int entry = takeEntry(channelIndex, false, reply[0]);
    if (entry < 0) {
        // No entry to keep it in: the device stops it again rather than run it untracked.
        const uint8_t handle = reply[0];
        // Whatever this stop returns, the caller gets ERR_EXCEEDED_LIMIT.
        moduleRequest(route.moduleId, route.moduleType, wire::modcmd::kStopPeriodic, {&handle, 1}, nullptr);
        Log(kFn, kSeverityError, "all %zu periodic entries are taken", kSlotHandles);
        return call.returned(ERR_EXCEEDED_LIMIT);
    }
    *periodicId = static_cast<uint32_t>(entry);
    Log(kFn, kSeverityComment, "StartPeriodicPass");
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vStopPeriodic(uint32_t channelIndex, uint32_t periodicId) {
    static constexpr const char* kFn = "vStopPeriodic()";
    const Call call = this->call(kFn);
    // The id is checked against the table size before the slot is looked up.
    if (periodicId >= kSlotHandles)
        return call.returned(ERR_INVALID_MSG_ID);
    SlotRoute route;
    if (!slotRoute(channelIndex, &route))
        return call.returned(ERR_INVALID_CHANNEL_ID);
    // The handle is read under the lock, and the lock is released before the device request.
    int16_t handle = -1;
    {
        platform::MutexLock lock(slotsMutex_);
        handle = slots_[channelIndex].periodics[periodicId];
    }
    // A negative entry has nothing running on the device, so the stop succeeds without a command.
    if (handle >= 0) {
        const auto h = static_cast<uint8_t>(handle);
        const VniResult r =
            moduleRequest(route.moduleId, route.moduleType, wire::modcmd::kStopPeriodic, {&h, 1}, nullptr);
        if (r != VniResult::Ok) {
            Log(kFn, kSeverityError, "StopPeriodicFail returned 0x%02X", vniCode(r));
            setLastErrorText("Device error in stopping a periodic message.");
            return call.returned(ERR_FAILED);
        }
        platform::MutexLock lock(slotsMutex_);
        // The entry is cleared only if it still holds the handle just stopped, so an entry taken
        // again in the meantime is kept.
        if (slots_[channelIndex].periodics[periodicId] == handle)
            slots_[channelIndex].periodics[periodicId] = -1;
    }
    Log(kFn, kSeverityComment, "StopPeriodicSuccessful");
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vStopAllPeriodic(uint32_t channelIndex) {
    static constexpr const char* kFn = "vStopAllPeriodic()";
    const Call call = this->call(kFn);
    SlotRoute route;
    if (!slotRoute(channelIndex, &route))
        return call.returned(ERR_INVALID_CHANNEL_ID);
    // A slot without a module has nothing running on the device.
    if (route.moduleId != 0) {
        const VniResult r =
            moduleRequest(route.moduleId, route.moduleType, wire::modcmd::kStopAllPeriodic, {}, nullptr);
        if (r != VniResult::Ok) {
            Log(kFn, kSeverityError, "StopAllPeriodicFail returned 0x%02X", vniCode(r));
            setLastErrorText("Device error in stopping all periodic message.");
            return call.returned(ERR_FAILED);
        }
    }
    {
        platform::MutexLock lock(slotsMutex_);
        // The table is cleared even for a slot without a module.
        slots_[channelIndex].periodics.fill(-1);
    }
    Log(kFn, kSeverityComment, "StopAllPeriodicSuccessful");
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vStartFilter(uint32_t channelIndex, uint32_t filterType, const PASSTHRU_MSG* mask,
                                    const PASSTHRU_MSG* pattern, const PASSTHRU_MSG* flowControl,
                                    uint32_t* filterId) {
    static constexpr const char* kFn = "vStartFilter()";
    const Call call = this->call(kFn);
    if (mask == nullptr || pattern == nullptr || filterId == nullptr || dataMissing(*mask) ||
        dataMissing(*pattern) || (flowControl != nullptr && dataMissing(*flowControl)))
        return call.returned(ERR_NULL_PARAMETER);
    SlotRoute route;
    if (!slotRoute(channelIndex, &route))
        return call.returned(ERR_INVALID_CHANNEL_ID);
    {
        platform::MutexLock lock(slotsMutex_);
        // The pattern's TxFlags are recorded before any request, so they stay recorded even if the
        // start then fails.
        slots_[channelIndex].patternTxFlags = pattern->TxFlags;
    }
    const auto& family = devtab::familyRowOf(route.protocolId);
    if (family.filter == devtab::FilterLayout::J1939 && (route.connectFlags & HX_CONNECT_J1939_FAMILY) == 0) {
        // Without the J1939 connect flag the device filters nothing: the entry stands for a
        // filter kept on the host alone.
        const int entry = takeEntry(channelIndex, true, 0);
        if (entry < 0)
            return call.returned(ERR_EXCEEDED_LIMIT);
        *filterId = static_cast<uint32_t>(entry);
        Log(kFn, kSeverityComment, "StartFilterPass");
        return call.returned(STATUS_NOERROR);
    }
    const auto codes = filterCodes(route.moduleType);
    // flowControl may be null; only the encoding uses it.
    const auto data = devtab::encodeFilter(family, filterType, *mask, *pattern, flowControl);
    wire::Bytes reply;
    VniResult r = moduleRequest(route.moduleId, route.moduleType, codes.start, data, &reply);
    if (r == VniResult::Ok && reply.empty())
        r = VniResult::InvalidArgument; // no handle
    if (r != VniResult::Ok) {
        Log(kFn, kSeverityError, "LoadReceivemailbox returned error 0x%02X", vniCode(r));
        Log(kFn, kSeverityError, "StartFilterFail");
        setLastErrorText("Device error in starting a message filter.");
        return call.returned(ERR_FAILED);
    }
    const int entry = takeEntry(channelIndex, true, reply[0]);
    if (entry < 0) {
        const uint8_t handle = reply[0];
        // The new filter is stopped again on the device; the caller gets ERR_EXCEEDED_LIMIT
        // whatever the stop returns.
        moduleRequest(route.moduleId, route.moduleType, codes.stop, {&handle, 1}, nullptr);
        Log(kFn, kSeverityError, "all %zu filter entries are taken", kSlotHandles);
        return call.returned(ERR_EXCEEDED_LIMIT);
    }
    // For ISO 15765 families the flow-control filter's entry index is remembered in the slot,
    // until a stop clears it.
    if (filterType == FLOW_CONTROL_FILTER && devtab::isIso15765Family(family.family)) {
        platform::MutexLock lock(slotsMutex_);
        slots_[channelIndex].flowControlFilter = static_cast<int16_t>(entry);
    }
    *filterId = static_cast<uint32_t>(entry);
    Log(kFn, kSeverityComment, "StartFilterPass");
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vStopFilter(uint32_t channelIndex, uint32_t filterId, uint32_t) {
    static constexpr const char* kFn = "vStopFilter()";
    const Call call = this->call(kFn);
    // The id is checked against the table size before the slot is looked up.
    if (filterId >= kSlotHandles)
        return call.returned(ERR_INVALID_FILTER_ID);
    SlotRoute route;
    if (!slotRoute(channelIndex, &route))
        return call.returned(ERR_INVALID_CHANNEL_ID);
    int16_t handle = -1;
    {
        platform::MutexLock lock(slotsMutex_);
        handle = slots_[channelIndex].filters[filterId];
    }
    // Handle 0 is an entry the device never saw (a J1939 filter kept on the host).
    if (handle > 0) {
        const auto h = static_cast<uint8_t>(handle);
        const VniResult r = moduleRequest(route.moduleId, route.moduleType,
                                          filterCodes(route.moduleType).stop, {&h, 1}, nullptr);
        if (r != VniResult::Ok) {
            Log(kFn, kSeverityError, "StopFilterFail returned 0x%02X", vniCode(r));
            setLastErrorText("Device error in stopping a message filter.");
            return call.returned(ERR_FAILED);
        }
    }
    {
        platform::MutexLock lock(slotsMutex_);
        Slot& slot = slots_[channelIndex];
        // Cleared only if the entry still holds the handle that was read, as in vStopPeriodic.
        if (slot.filters[filterId] == handle)
            slot.filters[filterId] = -1;
        // flowControlFilter holds an entry index, so it is compared with the filter id, not with
        // the handle.
        if (slot.flowControlFilter == static_cast<int16_t>(filterId))
            slot.flowControlFilter = -1;
    }
    Log(kFn, kSeverityComment, "StopFilterPass");
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vStopAllFilter(uint32_t channelIndex) {
    static constexpr const char* kFn = "vStopAllFilter()";
    const Call call = this->call(kFn);
    SlotRoute route;
    if (!slotRoute(channelIndex, &route))
        return call.returned(ERR_INVALID_CHANNEL_ID);
    // A slot without a module has no device filters, so only the host tables are cleared.
    if (route.moduleId != 0) {
        const VniResult r = moduleRequest(route.moduleId, route.moduleType,
                                          filterCodes(route.moduleType).stopAll, {}, nullptr);
        if (r != VniResult::Ok) {
            Log(kFn, kSeverityError, "StopAllFilterFail returned 0x%02X", vniCode(r));
            setLastErrorText("Device error in stopping all message filter.");
            return call.returned(ERR_FAILED);
        }
    }
    {
        platform::MutexLock lock(slotsMutex_);
        slots_[channelIndex].filters.fill(-1);
        slots_[channelIndex].flowControlFilter = -1;
    }
    Log(kFn, kSeverityComment, "StopAllFilterPass");
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vStartAllPassFilter(uint32_t channelIndex, uint32_t connectFlags) {
    static constexpr const char* kFn = "vStartAllPassFilter()";
    const Call call = this->call(kFn);
    SlotRoute route;
    if (!slotRoute(channelIndex, &route))
        return call.returned(ERR_INVALID_CHANNEL_ID);
    {
        platform::MutexLock lock(slotsMutex_);
        // The connect flags are stored before encoding, so they stay recorded even when no command
        // is sent or the start fails.
        slots_[channelIndex].passAllFlags = connectFlags;
    }
    const auto data = devtab::encodePassAll(devtab::familyRowOf(route.protocolId), connectFlags);
    // A family with no pass-all layout sends nothing and reports a pass.
    if (!data) {
        Log(kFn, kSeverityComment, "StartFilterPass");
        return call.returned(STATUS_NOERROR);
    }
    wire::Bytes reply;
    VniResult r =
        moduleRequest(route.moduleId, route.moduleType, filterCodes(route.moduleType).start, *data, &reply);
    if (r == VniResult::Ok && reply.empty())
        r = VniResult::InvalidArgument;
    if (r != VniResult::Ok) {
        Log(kFn, kSeverityError, "StartFilterFail returned 0x%02X", vniCode(r));
        setLastErrorText("Device error in starting a message filter.");
        return call.returned(ERR_FAILED);
    }
    {
        platform::MutexLock lock(slotsMutex_);
        // Only one pass-all handle is kept per slot.
        slots_[channelIndex].passAllHandle = reply[0];
    }
    Log(kFn, kSeverityComment, "StartFilterPass");
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vStopAllPassFilter(uint32_t channelIndex) {
    static constexpr const char* kFn = "vStopAllPassFilter()";
    const Call call = this->call(kFn);
    SlotRoute route;
    if (!slotRoute(channelIndex, &route))
        return call.returned(ERR_INVALID_CHANNEL_ID);
    int16_t handle = -1;
    {
        platform::MutexLock lock(slotsMutex_);
        handle = slots_[channelIndex].passAllHandle;
    }
    // A negative handle means no pass-all filter was started, so the stop succeeds without a
    // command.
    if (handle >= 0) {
        const auto h = static_cast<uint8_t>(handle);
        const VniResult r = moduleRequest(route.moduleId, route.moduleType,
                                          filterCodes(route.moduleType).stop, {&h, 1}, nullptr);
        if (r != VniResult::Ok) {
            Log(kFn, kSeverityError, "StopFilterFail returned 0x%02X", vniCode(r));
            setLastErrorText("Device error in stopping a message filter.");
            return call.returned(ERR_FAILED);
        }
        platform::MutexLock lock(slotsMutex_);
        slots_[channelIndex].passAllHandle = -1;
    }
    Log(kFn, kSeverityComment, "StopFilterPass");
    return call.returned(STATUS_NOERROR);
}

} // namespace hx::passthru
