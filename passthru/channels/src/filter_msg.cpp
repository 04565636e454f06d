/*
 * Keeps one channel's message filters in a fixed table of slots. Each slot holds copies of the
 * mask, pattern and flow-control messages and the device's filter ID, which also serves as the ID
 * handed back to the application. The operation lock serialises start, stop and stopAll, while the
 * table lock guards the slots and is the one the reader thread takes in isMsgRequired. Device
 * requests run between the table-lock sections: a start checks, asks the device, then stores, and
 * a stop asks the device, then clears.
 */
#include "hx/passthru/channels/filter_msg.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "hx/passthru/channels/channel_log.h"
#include "hx/passthru/debug_log.h"
#include "hx/passthru/device/device_base.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru {

namespace {
constexpr const char* kSource = "FilterMsg.cpp";
// Longest pattern a pass or block filter accepts.
constexpr uint32_t kMaxPatternSize = 12;
// Leading data bytes compared for flow-control uniqueness. A flow-control pattern is exactly this
// long, or one byte longer with extended addressing.
constexpr uint32_t kIdBytes = 4;

// True only when both messages have at least four bytes and those first four are equal; a message
// with a null buffer never matches.
bool sameIdBytes(const StoredMsg& stored, const PASSTHRU_MSG& msg) {
    return stored.data.size() >= kIdBytes && msg.DataSize >= kIdBytes && msg.DataBuffer != nullptr &&
           std::memcmp(stored.data.data(), msg.DataBuffer, kIdBytes) == 0;
}
} // namespace

CFilterMsg::CFilterMsg(const ChannelSetContext& context, std::chrono::milliseconds lockWait)
    : context_(context), lockWait_(lockWait) {}

CFilterMsg::~CFilterMsg() = default;

void CFilterMsg::log(const char* function, uint32_t severity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeDebugV(context_.log, kSource, function, severity, format, args);
    va_end(args);
}

// Returns ERR_FAILED so callers can pass the result straight to returned().
uint32_t CFilterMsg::lockFailed(const char* function) {
    log(function, kSeverityError, "Failed Synchronization");
    setLastErrorText("FilterMsg : Failed Synchronization");
    return ERR_FAILED;
}

// A slot is in use when its type is non-zero; type 0 marks a free slot.
uint32_t CFilterMsg::usedSlots() const {
    uint32_t used = 0;
    for (const Slot& slot : slots_) {
        used += slot.type != 0 ? 1 : 0;
    }
    return used;
}

// Pass and block filters need a pattern of 1 to 12 bytes with the mask's size and TxFlags, and no
// flow-control message. A flow-control pattern without ISO15765_ADDR_TYPE must be 4 bytes, with it
// 5, and the mask and flow-control message must match it in size and flags. Any other type is
// unsupported. flowControl is dereferenced here unchecked; startFilter has already refused null
// for FLOW_CONTROL_FILTER.
uint32_t CFilterMsg::checkMessages(uint32_t type, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                                   const PASSTHRU_MSG* flowControl) const {
    if (type == PASS_FILTER || type == BLOCK_FILTER) {
        if (pattern.DataSize < 1 || pattern.DataSize > kMaxPatternSize || pattern.DataSize != mask.DataSize ||
            pattern.TxFlags != mask.TxFlags || flowControl != nullptr) {
            return ERR_INVALID_MSG;
        }
        return STATUS_NOERROR;
    }
    if (type == FLOW_CONTROL_FILTER) {
        const bool extended = (pattern.TxFlags & ISO15765_ADDR_TYPE) != 0;
        if (pattern.DataSize != (extended ? kIdBytes + 1 : kIdBytes) || mask.DataSize != pattern.DataSize ||
            flowControl->DataSize != pattern.DataSize || mask.TxFlags != pattern.TxFlags ||
            flowControl->TxFlags != pattern.TxFlags) {
            return ERR_INVALID_MSG;
        }
        return STATUS_NOERROR;
    }
    return ERR_FILTER_TYPE_NOT_SUPPORTED;
}

// Only flow-control slots with the same CAN_29BIT_ID setting are compared, so an 11-bit and a
// 29-bit filter with equal bytes may coexist. A clash of either the pattern or the flow-control
// identifier makes the new filter not unique.
bool CFilterMsg::isUniqueFlowControl(const PASSTHRU_MSG& pattern, const PASSTHRU_MSG& flowControl) const {
    for (const Slot& slot : slots_) {
        if (slot.type != FLOW_CONTROL_FILTER ||
            (slot.pattern.header.TxFlags & CAN_29BIT_ID) != (pattern.TxFlags & CAN_29BIT_ID)) {
            continue;
        }
        if (sameIdBytes(slot.flowControl, flowControl) || sameIdBytes(slot.pattern, pattern)) {
            return false;
        }
    }
    return true;
}

// Index of the used slot holding this device ID, or nullopt.
std::optional<size_t> CFilterMsg::slotOf(uint32_t deviceId) const {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].type != 0 && slots_[i].deviceId == deviceId) {
            return i;
        }
    }
    return std::nullopt;
}

uint32_t CFilterMsg::startFilter(uint32_t type, const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                                 const PASSTHRU_MSG* flowControl, uint32_t* filterId) {
    const ChannelCallLog call({context_.log, kSource}, "StartFilter()");
    // Held for the whole call, so no other start or stop changes the table between these checks
    // and the commit below.
    if (!operationLock_.try_lock_for(lockWait_)) {
        return call.returned(lockFailed(call.function()));
    }
    TimedLockHold operation(operationLock_, std::adopt_lock);
    if (mask == nullptr || pattern == nullptr || filterId == nullptr ||
        (type == FLOW_CONTROL_FILTER && flowControl == nullptr)) {
        return call.returned(ERR_NULL_PARAMETER);
    }
    {
        if (!tableLock_.try_lock_for(lockWait_)) {
            return call.returned(lockFailed(call.function()));
        }
        TimedLockHold table(tableLock_, std::adopt_lock);
        // The limit is checked before the device is asked; the free-slot search below still guards
        // the commit.
        if (usedSlots() >= kMaxFilters) {
            return call.returned(ERR_EXCEEDED_LIMIT);
        }
    }
    // A non-zero result is the error to return.
    if (const uint32_t invalid = checkMessages(type, *mask, *pattern, flowControl)) {
        return call.returned(invalid);
    }
    if (type == FLOW_CONTROL_FILTER) {
        if (!tableLock_.try_lock_for(lockWait_)) {
            return call.returned(lockFailed(call.function()));
        }
        TimedLockHold table(tableLock_, std::adopt_lock);
        if (!isUniqueFlowControl(*pattern, *flowControl)) {
            return call.returned(ERR_NOT_UNIQUE);
        }
    }

    // The device request runs outside the table lock: the reader thread matches frames meanwhile.
    uint32_t deviceId = kNoDeviceFilter;
    const uint32_t status =
        context_.device->vStartFilter(context_.deviceChannel, type, mask, pattern, flowControl, &deviceId);
    if (status != STATUS_NOERROR) {
        return call.returned(status);
    }

    uint32_t stored = STATUS_NOERROR;
    {
        const ChannelCallLog add({context_.log, kSource}, "Add()");
        if (!tableLock_.try_lock_for(lockWait_)) {
            stored = add.returned(lockFailed(add.function()));
        } else {
            TimedLockHold table(tableLock_, std::adopt_lock);
            Slot* free = nullptr;
            for (Slot& slot : slots_) {
                if (slot.type == 0) {
                    free = &slot;
                    break;
                }
            }
            if (free == nullptr) {
                stored = add.returned(ERR_EXCEEDED_LIMIT);
            } else {
                // Copying the message data can throw bad_alloc; the free slot stays untouched
                // until the finished copy is moved in.
                try {
                    Slot made;
                    made.type = type;
                    made.mask = StoredMsg(*mask);
                    made.pattern = StoredMsg(*pattern);
                    if (flowControl != nullptr) {
                        made.flowControl = StoredMsg(*flowControl);
                    }
                    made.deviceId = deviceId;
                    *free = std::move(made);
                    stored = add.returned(STATUS_NOERROR);
                } catch (const std::bad_alloc&) {
                    setLastErrorText("FilterMsg : Could not create Object for Filter Mask");
                    stored = add.returned(ERR_FAILED);
                }
            }
        }
    }
    // A filter the table could not take is stopped on the device again, so both sides agree; that
    // stop's result is ignored.
    if (stored != STATUS_NOERROR) {
        context_.device->vStopFilter(context_.deviceChannel, deviceId, 0);
        return call.returned(stored);
    }
    *filterId = deviceId;
    return call.returned(STATUS_NOERROR);
}

// An unknown ID is refused before the device is asked.
uint32_t CFilterMsg::stopFilter(uint32_t filterId) {
    const ChannelCallLog call({context_.log, kSource}, "StopFilter()");
    if (!operationLock_.try_lock_for(lockWait_)) {
        return call.returned(lockFailed(call.function()));
    }
    TimedLockHold operation(operationLock_, std::adopt_lock);
    {
        if (!tableLock_.try_lock_for(lockWait_)) {
            return call.returned(lockFailed(call.function()));
        }
        TimedLockHold table(tableLock_, std::adopt_lock);
        if (!slotOf(filterId)) {
            return call.returned(ERR_INVALID_FILTER_ID);
        }
    }
    // The filter stays in force while the device is asked; a refusal leaves it in place.
    const uint32_t status = context_.device->vStopFilter(context_.deviceChannel, filterId, 0);
    if (status != STATUS_NOERROR) {
        return call.returned(status);
    }
    if (!tableLock_.try_lock_for(lockWait_)) {
        return call.returned(lockFailed(call.function()));
    }
    TimedLockHold table(tableLock_, std::adopt_lock);
    // Start and stop are serialised by the operation lock, so the slot is still this filter's.
    if (const std::optional<size_t> index = slotOf(filterId)) {
        // Slot{} resets the type to 0, freeing the slot for the next start.
        slots_[*index] = Slot{};
    }
    return call.returned(STATUS_NOERROR);
}

// Each slot is cleared from the table before the device is asked to stop it. A table-lock time-out
// ends the sweep and leaves the later slots in place.
void CFilterMsg::stopAll() {
    const ChannelCallLog call({context_.log, kSource}, "StopFilter(All)");
    if (!operationLock_.try_lock_for(lockWait_)) {
        call.returned(lockFailed(call.function()));
        return;
    }
    TimedLockHold operation(operationLock_, std::adopt_lock);
    // The table lock is taken anew per slot, so the reader thread is never held out during a
    // device request.
    for (size_t i = 0; i < kMaxFilters; ++i) {
        uint32_t deviceId = kNoDeviceFilter;
        {
            if (!tableLock_.try_lock_for(lockWait_)) {
                call.returned(lockFailed(call.function()));
                return;
            }
            TimedLockHold table(tableLock_, std::adopt_lock);
            if (slots_[i].type == 0) {
                continue;
            }
            deviceId = slots_[i].deviceId;
            // Out of the table before the device is asked: the frames it passed are no longer wanted.
            slots_[i] = Slot{};
        }
        // A slot whose device ID is kNoDeviceFilter has no device filter to stop.
        if (deviceId != kNoDeviceFilter) {
            context_.device->vStopFilter(context_.deviceChannel, deviceId, 0); // errors ignored
        }
    }
    call.returned(STATUS_NOERROR);
}

// The flags choose which filter types take part. The frame is wanted when a pass or flow-control
// filter matched and no block filter did: with a matching pass slot and a matching block slot it
// is dropped, and with usePass false and only pass filters it is dropped too.
bool CFilterMsg::isMsgRequired(const PASSTHRU_MSG& msg, bool usePass, bool useBlock, bool useFlowControl) {
    if (!tableLock_.try_lock_for(lockWait_)) {
        // A stuck lock drops the frame rather than blocking the reader thread.
        log("IsMsgRequired()", kSeverityError, "Failed Synchronization");
        setLastErrorText("FilterMsg : Failed Synchronization");
        return false;
    }
    TimedLockHold table(tableLock_, std::adopt_lock);
    bool passed = false;
    bool flowed = false;
    bool blocked = false;
    for (const Slot& slot : slots_) {
        if (slot.type == 0) {
            continue;
        }
        // Once a type has matched, its later slots are not compared, since a further match would
        // change nothing.
        const bool wanted = (slot.type == PASS_FILTER && usePass && !passed) ||
                            (slot.type == BLOCK_FILTER && useBlock && !blocked) ||
                            (slot.type == FLOW_CONTROL_FILTER && useFlowControl && !flowed);
        if (!wanted || !matchesMaskAndPattern(slot.mask, slot.pattern, msg)) {
            continue;
        }
        passed = passed || slot.type == PASS_FILTER;
        blocked = blocked || slot.type == BLOCK_FILTER;
        flowed = flowed || slot.type == FLOW_CONTROL_FILTER;
    }
    return (passed || flowed) && !blocked;
}

} // namespace hx::passthru
