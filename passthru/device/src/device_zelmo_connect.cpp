// CDeviceZelmo: protocol connect and disconnect, the module table, pin selection of pin-selected
// protocols and the protocol configuration that follows every physical connection.
#include "hx/passthru/device/device_zelmo.h"
#include "hx/passthru/last_error.h"
#include "hx/wire/codes.h"

namespace hx::passthru {

namespace {

using std::chrono::milliseconds;

// startLoggers gives up on the logging mutex after this long and returns ERR_FAILED with "Failed
// Synchronization".
constexpr milliseconds kLoggingLockWait{2000};
// Disconnect waits for a running callback in steps of this, logging each step it still runs.
constexpr milliseconds kDeliveryWaitStep{1000};

const char* initializeFormat() {
    // Shared by useModule for both outcomes: the module word fills %s and the status fills the hex
    // field, 0 on success.
    return "VNI_Server_%s_Initialize returned 0x%02X";
}

// Sets bit (pin - 1) for each pin: 0x060E gives pins 6 and 14, so bits 5 and 13, mask 0x2020. A
// low byte of 0 adds no bit. The high byte must be 1..16, which physicalConnection checks before
// calling this.
uint16_t pinMaskOf(uint32_t pinWord) {
    const uint32_t a = (pinWord >> 8) & 0xFF;
    const uint32_t b = pinWord & 0xFF;
    return static_cast<uint16_t>((1u << (a - 1)) | (b != 0 ? (1u << (b - 1)) : 0u));
}

// Besides CAN-type families, logPinsInUse logs only for these two families.
bool kLineFamily(devtab::Family f) {
    return f == devtab::Family::Iso9141 || f == devtab::Family::Iso14230;
}

} // namespace

VniResult CDeviceZelmo::moduleRequest(uint8_t moduleId, uint8_t moduleType, uint8_t code, wire::ByteView data,
                                      wire::Bytes* reply, VniDriver::Wait wait, milliseconds supplied) {
    // Module id 0 is also what useModule refuses as an open reply, so no opened module ever has
    // it.
    if (moduleId == 0)
        return VniResult::InvalidArgument; // module id 0 addresses nothing
    const auto driver = vni();
    if (!driver)
        return VniResult::LinkDown;
    const std::optional<uint8_t> first = data.empty() ? std::nullopt : std::optional<uint8_t>(data[0]);
    // The timeout depends on the module type, the command code and the first data byte when there
    // is one, and takes the supplied value into account; no timeout means the command is refused.
    const auto timeout = wire::moduleCommandTimeout(moduleType, code, first, supplied);
    if (!timeout)
        return VniResult::InvalidArgument;
    // The reply is expected under the command code plus one, for the same module id.
    return driver->request(code, static_cast<uint8_t>(code + 1), moduleId, data, reply, *timeout, wait);
}

bool CDeviceZelmo::slotRoute(uint32_t channelIndex, SlotRoute* route) const {
    // Slot 0 is never a protocol channel, and protocolId 0 marks a free slot, so both yield false.
    if (channelIndex == 0 || channelIndex >= kDeviceChannelSlots)
        return false;
    platform::MutexLock lock(slotsMutex_);
    const Slot& slot = slots_[channelIndex];
    if (slot.protocolId == 0)
        return false;
    // Copies the routing fields under the lock so callers can act on them after the lock is
    // released.
    route->protocolId = slot.protocolId;
    route->moduleId = slot.moduleId;
    route->moduleType = slot.moduleType;
    route->pinSelected = slot.pinSelected;
    route->connectFlags = slot.connectFlags;
    return true;
}

void CDeviceZelmo::resetHandles(Slot& slot) {
    // -1 marks "no handle" for every filter, periodic, pass-all, flow-control and logger entry.
    slot.filters.fill(-1);
    slot.periodics.fill(-1);
    slot.passAllHandle = -1;
    slot.flowControlFilter = -1;
    slot.logger11 = slot.logger29 = slot.loggerJ1708 = -1;
}

uint32_t CDeviceZelmo::reserveSlot(uint32_t protocolId) {
    platform::MutexLock lock(slotsMutex_);
    // Scans from slot 1 and claims the first free slot by writing its protocol id, so a later scan
    // skips it. moduleId 0 means no module is attached yet. Returns 0 when all slots are taken.
    for (uint32_t i = 1; i < kDeviceChannelSlots; ++i) {
        Slot& slot = slots_[i];
        if (slot.protocolId != 0)
            continue;
        slot.protocolId = protocolId;
        slot.moduleId = 0;
        slot.callback = nullptr;
        slot.callbackContext = nullptr;
        return i;
    }
    return 0;
}

void CDeviceZelmo::stopDeliveries(uint32_t channelIndex) {
    platform::MutexLock lock(slotsMutex_);
    Slot& slot = slots_[channelIndex];
    // Clearing the callback under slotsMutex_ comes first; the wait below then covers deliveries
    // already counted in slot.deliveries.
    slot.callback = nullptr;
    slot.callbackContext = nullptr;
    // On the reader itself (a callback that disconnects) the running delivery is this very call.
    if (dispatchThread_.load() == std::this_thread::get_id())
        return;
    // The wait never gives up; it only logs once per kDeliveryWaitStep while the count stays above
    // zero, releasing slotsMutex_ around each log call.
    while (slot.deliveries != 0) {
        if (!lock.waitFor(deliveryDone_, kDeliveryWaitStep,
                          [&slot]() HX_REQUIRES(slotsMutex_) { return slot.deliveries == 0; })) {
            lock.unlock();
            Log("vDisconnectProtocol()", kSeverityError, "receive callback of slot %u still running",
                channelIndex);
            lock.lock();
        }
    }
}

void CDeviceZelmo::freeSlot(uint32_t channelIndex) {
    platform::MutexLock lock(slotsMutex_);
    Slot& slot = slots_[channelIndex];
    // protocolId 0 returns the slot to reserveSlot. The J1939 book is destroyed; the address event
    // and the delivery count are left as they are.
    slot.protocolId = 0;
    slot.moduleId = 0;
    slot.moduleType = 0;
    slot.resource = 0;
    slot.pinSelected = false;
    slot.connectFlags = 0;
    slot.baudRate = 0;
    slot.dataPhaseRate = 0;
    slot.pinWord = 0;
    slot.j1962Pins = 0;
    slot.j1939Pins = 0;
    slot.callback = nullptr;
    slot.callbackContext = nullptr;
    slot.j1939.reset();
    resetHandles(slot);
}

// Takes no lock: callers must hold slotsMutex_. Skips slot 0, the given slot and free slots, and
// ORs the J1962 pin masks of the rest.
uint16_t CDeviceZelmo::pinsInUseExcept(uint32_t channelIndex) const {
    uint16_t mask = 0;
    for (uint32_t i = 1; i < kDeviceChannelSlots; ++i)
        if (i != channelIndex && slots_[i].protocolId != 0)
            mask |= slots_[i].j1962Pins;
    return mask;
}

void CDeviceZelmo::logPinsInUse(const char* function, devtab::Family family) {
    // Logs only for CAN-type or K-line families. Each mask is printed high byte first; unlike
    // pinsInUseExcept, this includes slot 0.
    if (!devtab::familyRow(family).canType && !kLineFamily(family))
        return;
    uint16_t j1962 = 0;
    uint16_t j1939 = 0;
    {
        platform::MutexLock lock(slotsMutex_);
        for (const auto& slot : slots_) {
            j1962 |= slot.j1962Pins;
            j1939 |= slot.j1939Pins;
        }
    }
    Log(function, kSeverityComment, "J1962_PINS/J1939_PINS in use: 0x%02lX 0x%02lX 0x%02lX 0x%02lX",
        static_cast<unsigned long>(j1962 >> 8), static_cast<unsigned long>(j1962 & 0xFF),
        static_cast<unsigned long>(j1939 >> 8), static_cast<unsigned long>(j1939 & 0xFF));
}

uint32_t CDeviceZelmo::useModule(const char* function, uint8_t type, uint8_t resource,
                                 devtab::InitLayout layout, const char* word, uint32_t flags,
                                 uint32_t baudRate, uint32_t dataPhaseRate, ModuleUse* use) {
    // Type and resource index modules_, so out-of-range values fail before any lookup.
    if (type >= kModuleTypes || resource >= kResources)
        return ERR_FAILED;
    {
        platform::MutexLock lock(slotsMutex_);
        // An already open module is reused without a request; opened = false tells the caller this
        // call neither opened nor initialized it.
        if (const uint8_t id = modules_[type][resource].id; id != 0) {
            use->id = id;
            use->opened = false;
            return STATUS_NOERROR;
        }
    }
    const auto driver = vni();
    if (!driver)
        return ERR_FAILED;
    // The open request carries type, resource and the constant 1 to the system manager.
    const uint8_t open[] = {type, resource, 1};
    wire::Bytes reply;
    VniResult r = driver->request(wire::cmd::kServerOpen, wire::cmd::kServerOpenReply, wire::kSystemManagerId,
                                  open, &reply, wire::kServerOpenTimeout);
    // An empty reply or id 0 counts as a failed open, since id 0 addresses nothing.
    if (r == VniResult::Ok && (reply.empty() || reply[0] == 0))
        r = VniResult::InvalidArgument; // no usable module id
    Log(function, r == VniResult::Ok ? kSeverityComment : kSeverityError, "VNI_Server_Open returned 0x%02X",
        vniCode(r));
    if (r != VniResult::Ok)
        return ERR_FAILED;
    const uint8_t id = reply[0];
    {
        platform::MutexLock lock(slotsMutex_);
        // The module is recorded with zero users before Initialize; a failed Initialize removes it
        // again below. attachModule adds the user.
        modules_[type][resource] = Module{id, 0, false};
    }
    const auto init = devtab::encodeInitialize(layout, flags, baudRate, dataPhaseRate);
    wire::Bytes initReply;
    r = moduleRequest(id, type, wire::modcmd::kInitialize, init, &initReply);
    if (r != VniResult::Ok) {
        // A module that opened but failed to initialize is closed again, and the close result is
        // only logged.
        const uint8_t close[] = {id};
        const VniResult c =
            driver->request(wire::cmd::kServerClose, wire::cmd::kServerCloseReply, wire::kSystemManagerId,
                            close, nullptr, wire::kServerCloseTimeout);
        Log(function, c == VniResult::Ok ? kSeverityComment : kSeverityError,
            "VNI_Server_Close returned 0x%02X", vniCode(c));
        {
            platform::MutexLock lock(slotsMutex_);
            modules_[type][resource] = Module{};
        }
        Log(function, kSeverityError, initializeFormat(), word, vniCode(r));
        return ERR_FAILED;
    }
    Log(function, kSeverityComment, initializeFormat(), word, 0u);
    use->id = id;
    use->opened = true;
    // A reply of four bytes or more carries a detected rate in its first 32-bit word; shorter
    // replies leave detectedRate empty.
    if (initReply.size() >= 4)
        use->detectedRate = wire::getU32(initReply, 0);
    return STATUS_NOERROR;
}

bool CDeviceZelmo::leaveModule(uint8_t type, uint8_t resource, const char* word) {
    static constexpr const char* kFn = "vDisconnectProtocol()";
    uint8_t id = 0;
    {
        platform::MutexLock lock(slotsMutex_);
        Module& m = modules_[type][resource];
        // The count never drops below zero. The module is closed only when its last user leaves;
        // while users remain, or when no module is recorded, this returns true with no request.
        if (m.users > 0)
            --m.users;
        if (m.users != 0 || m.id == 0)
            return true;
        id = m.id;
        // The entry, including its loggers flag, is cleared before the requests go out, so the
        // next open of this type and resource starts the loggers again.
        m = Module{};
    }
    const VniResult u = moduleRequest(id, type, wire::modcmd::kUninitialize, {}, nullptr);
    Log(kFn, u == VniResult::Ok ? kSeverityComment : kSeverityError,
        "VNI_Server_%s_Uninitialize returned 0x%02X", word, vniCode(u));
    const auto driver = vni();
    const uint8_t close[] = {id};
    // Close is sent even when Uninitialize failed; without a driver it counts as LinkDown.
    const VniResult c =
        driver ? driver->request(wire::cmd::kServerClose, wire::cmd::kServerCloseReply,
                                 wire::kSystemManagerId, close, nullptr, wire::kServerCloseTimeout)
               : VniResult::LinkDown;
    Log(kFn, c == VniResult::Ok ? kSeverityComment : kSeverityError, "VNI_Server_Close returned 0x%02X",
        vniCode(c));
    // True only when both Uninitialize and Close succeeded.
    return u == VniResult::Ok && c == VniResult::Ok;
}

uint32_t CDeviceZelmo::attachModule(const char* function, uint32_t channelIndex, uint8_t type,
                                    uint8_t resource, devtab::InitLayout layout, const char* word,
                                    uint32_t flags, uint32_t baudRate, uint32_t dataPhaseRate) {
    ModuleUse use;
    if (useModule(function, type, resource, layout, word, flags, baudRate, dataPhaseRate, &use) !=
        STATUS_NOERROR)
        return ERR_FAILED;
    {
        platform::MutexLock lock(slotsMutex_);
        // The slot becomes a user of the module here, before ConfigProtocol, so the undo path
        // below can leave it through leaveModule like any other user.
        ++modules_[type][resource].users;
        Slot& slot = slots_[channelIndex];
        slot.moduleId = use.id;
        slot.moduleType = type;
        slot.resource = resource;
        slot.connectFlags = flags;
        slot.baudRate = baudRate;
        slot.dataPhaseRate = dataPhaseRate;
        // The detected rate replaces the slot's rate only for families that keep it; otherwise it
        // is dropped and not logged.
        if (use.detectedRate && devtab::keepsDetectedRate(devtab::familyOf(slot.protocolId)))
            slot.baudRate = *use.detectedRate;
        else
            use.detectedRate.reset();
    }
    if (use.detectedRate)
        Log(function, kSeverityComment, "VNI_Server_%s_Initialize detected baud rate %lu", word,
            static_cast<unsigned long>(*use.detectedRate));
    const uint32_t status = ConfigProtocol(channelIndex);
    if (status == STATUS_NOERROR)
        return STATUS_NOERROR;
    // Undo: the slot leaves the module again, which closes it when this call opened it.
    {
        // The slot's pins and handles are cleared too, so other slots' pin checks no longer count
        // this slot.
        platform::MutexLock lock(slotsMutex_);
        Slot& slot = slots_[channelIndex];
        slot.moduleId = 0;
        slot.j1962Pins = 0;
        slot.j1939Pins = 0;
        resetHandles(slot);
    }
    // Its result is not checked: the ConfigProtocol status is returned either way.
    leaveModule(type, resource, word);
    return status;
}

uint32_t CDeviceZelmo::startLoggers(uint32_t channelIndex) {
    static constexpr const char* kFn = "ConfigProtocol()";
    SlotRoute route;
    if (!slotRoute(channelIndex, &route))
        return ERR_FAILED;
    const auto& family = devtab::familyRowOf(route.protocolId);
    // Families without a logger layout need no logging filters.
    if (family.logger == devtab::LoggerLayout::None)
        return STATUS_NOERROR;
    if (!loggingMutex_.try_lock_for(kLoggingLockWait)) {
        Log(kFn, kSeverityError, "Failed Synchronization");
        setLastErrorText("ConfigProtocol : Failed Synchronization");
        return ERR_FAILED;
    }
    // Adopts the lock just taken so every return below releases it.
    TimedLockHold hold(loggingMutex_, std::adopt_lock);
    uint8_t type = 0;
    uint8_t resource = 0;
    {
        platform::MutexLock lock(slotsMutex_);
        type = slots_[channelIndex].moduleType;
        resource = slots_[channelIndex].resource;
        // Nothing to do when data logging is off or this module already has its loggers: they are
        // started once per module and shared by every slot on it.
        if (!dataLogging_ || modules_[type][resource].loggers)
            return STATUS_NOERROR;
    }
    // Pass-everything filters on the module, 11-bit and 29-bit (one filter on J1708 modules).
    struct Logger {
        wire::Bytes data;
        const char* text;
    };
    std::vector<Logger> loggers;
    switch (family.logger) {
    case devtab::LoggerLayout::Can:
        loggers = {{{1, 0, 1, 0, 0}, "m_ulRxMailBox11bitLogger Success %d"},
                   {{1, 1, 1, 0, 0}, "m_ulRxMailBox29bitLogger Success %d"}};
        break;
    case devtab::LoggerLayout::Iso15765: {
        // Mixed format with raw frames first, so the logging filters see every frame.
        const uint8_t mixed[] = {10, 2};
        // Without this I/O control the logging filters are not started and the connect fails.
        if (moduleRequest(route.moduleId, type, wire::modcmd::kIoControl, mixed, nullptr) != VniResult::Ok) {
            Log(kFn, kSeverityError, "Device error in connecting to a protocol.");
            setLastErrorText("Device error in connecting to a protocol.");
            return ERR_FAILED;
        }
        loggers = {{{1, 0, 0, 1, 0, 0}, "m_ulRxMailBox11bitLogger Success %d"},
                   {{1, 0, 1, 1, 0, 0}, "m_ulRxMailBox29bitLogger Success %d"}};
        break;
    }
    case devtab::LoggerLayout::J1708:
        loggers = {{{1, 1, 0, 0}, "m_ulRxMailBoxJ1708Logger Success %d"}};
        break;
    case devtab::LoggerLayout::None:
        break;
    }
    int16_t handles[2] = {-1, -1};
    // Stops at the first failing filter; the slot records no handles then, and the module's
    // loggers flag stays false.
    for (size_t i = 0; i < loggers.size(); ++i) {
        wire::Bytes reply;
        const VniResult r =
            moduleRequest(route.moduleId, type, wire::modcmd::kStartFilter, loggers[i].data, &reply);
        if (r != VniResult::Ok || reply.empty()) {
            Log(kFn, kSeverityError, "Device error in connecting to a protocol.");
            setLastErrorText("Device error in connecting to a protocol.");
            return ERR_FAILED;
        }
        // The first reply byte is the filter handle.
        handles[i] = reply[0];
        Log(kFn, kSeverityComment, loggers[i].text, static_cast<int>(reply[0]));
    }
    platform::MutexLock lock(slotsMutex_);
    Slot& slot = slots_[channelIndex];
    // J1708 modules have one logger; the others store the 11-bit and 29-bit handles. Only the slot
    // that started them records the handles.
    if (family.logger == devtab::LoggerLayout::J1708) {
        slot.loggerJ1708 = handles[0];
    } else {
        slot.logger11 = handles[0];
        slot.logger29 = handles[1];
    }
    modules_[type][resource].loggers = true;
    return STATUS_NOERROR;
}

uint32_t CDeviceZelmo::ConfigProtocol(uint32_t channelIndex) {
    static constexpr const char* kFn = "ConfigProtocol()";
    if (channelIndex == 0 || channelIndex >= kDeviceChannelSlots)
        return ERR_FAILED;
    {
        platform::MutexLock lock(slotsMutex_);
        Slot& slot = slots_[channelIndex];
        Log(kFn, kSeverityComment, "ulChannelID = %d, CurrentProtocol = %d", static_cast<int>(channelIndex),
            static_cast<int>(slot.protocolId));
        // Handles from any earlier configuration are reset before the loggers are started.
        resetHandles(slot);
        const auto& family = devtab::familyRowOf(slot.protocolId);
        // The pins a CAN-type channel occupies, which pin selection of other slots checks.
        if (family.canType && !slot.pinSelected)
            slot.j1962Pins = devtab::j1962PinsOf(slot.moduleType, slot.resource);
    }
    return startLoggers(channelIndex);
}

uint32_t CDeviceZelmo::vConnectProtocol(uint32_t protocolId, uint32_t flags, uint32_t baudRate, uint32_t,
                                        uint32_t numResources, const uint32_t* resources,
                                        DeviceRxCallback callback, void* callbackContext,
                                        uint32_t* channelIndex, uint32_t extra) {
    static constexpr const char* kFn = "vConnectProtocol()";
    const Call call = this->call(kFn);
    // Checks run in this order: output pointer, known protocol, device open, data-phase rate; only
    // then is a slot reserved.
    if (channelIndex == nullptr)
        return call.returned(ERR_NULL_PARAMETER);
    const auto* pinSelected = devtab::findPinSelected(protocolId);
    const auto* row = devtab::findDeviceProtocol(protocolId);
    if (pinSelected == nullptr && row == nullptr) {
        Log(kFn, kSeverityComment, "Protocol 0x%04X not supported", static_cast<unsigned>(protocolId));
        return call.returned(ERR_NOT_SUPPORTED);
    }
    if (!open_.load())
        return call.returned(ERR_DEVICE_NOT_CONNECTED);
    // The CAN FD layouts carry the data-phase rate: the third resource entry, or the extra value
    // when the caller passed only the two pins. Never read past what the caller passed.
    uint32_t dataPhaseRate = 0;
    // When the protocol is in both tables, the device-protocol row's layout wins.
    const devtab::InitLayout layout = row != nullptr ? row->layout : pinSelected->layout;
    if (layout == devtab::InitLayout::CanFd || layout == devtab::InitLayout::Iso15765Fd) {
        // With numResources 2 the extra value is the rate; with 3 or more, and a resources array,
        // the third entry is. A rate of 0 fails.
        dataPhaseRate = (numResources >= 3 && resources != nullptr) ? resources[2] : extra;
        if (dataPhaseRate == 0) {
            Log(kFn, kSeverityError, "no data-phase rate");
            return call.returned(ERR_INVALID_BAUDRATE);
        }
    }
    logPinsInUse(kFn, devtab::familyOf(protocolId));

    // connectMutex_ keeps reservation and module attachment of one connect from interleaving with
    // other connects, disconnects and physical connections.
    platform::MutexLock connect(connectMutex_);
    const uint32_t index = reserveSlot(protocolId);
    if (index == 0) {
        Log(kFn, kSeverityError, "all %u channel slots are in use", kDeviceChannelSlots - 1);
        return call.returned(ERR_EXCEEDED_LIMIT);
    }
    if (row != nullptr) {
        // A rate equal to the row's rateAsked is sent as rateSent; 0 in rateAsked disables the
        // swap, and any other rate is sent as given.
        const uint32_t rate = (row->rateAsked != 0 && baudRate == row->rateAsked) ? row->rateSent : baudRate;
        const uint32_t status =
            attachModule(kFn, index, row->moduleType, devtab::resourceOf(*row, protocolId), row->layout,
                         row->moduleWord, flags, rate, dataPhaseRate);
        if (status != STATUS_NOERROR) {
            // attachModule has already left the module on failure, so only the slot is freed here.
            freeSlot(index);
            Log(kFn, kSeverityError, "ConnectProtocolFail");
            if (status == ERR_FAILED)
                setLastErrorText("Device error in connecting to a protocol.");
            return call.returned(status);
        }
    }
    {
        platform::MutexLock lock(slotsMutex_);
        Slot& slot = slots_[index];
        // A pin-selected protocol attaches no module now: moduleId stays 0 until
        // physicalConnection, and only the settings it will need are stored.
        if (row == nullptr) {
            resetHandles(slot);
            slot.pinSelected = true;
            slot.moduleType = pinSelected->moduleType;
            slot.connectFlags = flags;
            slot.baudRate = baudRate;
            slot.dataPhaseRate = dataPhaseRate;
        }
        if (devtab::isJ1939Family(devtab::familyOf(protocolId)))
            slot.j1939 = std::make_unique<J1939Book>();
        slot.addressEvent->set();
        // The callback is installed last, after any module attach, so no delivery for this slot is
        // handed a callback before the connect has succeeded.
        slot.callback = callback;
        slot.callbackContext = callbackContext;
    }
    *channelIndex = index;
    Log(kFn, kSeverityComment, "ConnectProtocolPass");
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vDisconnectProtocol(uint32_t channelIndex) {
    static constexpr const char* kFn = "vDisconnectProtocol()";
    const Call call = this->call(kFn);
    if (channelIndex == 0 || channelIndex >= kDeviceChannelSlots) {
        Log(kFn, kSeverityError, "Invalid Protocol");
        return call.returned(ERR_FAILED);
    }
    platform::MutexLock connect(connectMutex_);
    // Only these fields are copied, so the rest of the disconnect runs without slotsMutex_.
    Slot copy;
    {
        platform::MutexLock lock(slotsMutex_);
        Slot& slot = slots_[channelIndex];
        // A protect request waiting on this slot wakes and finds it gone.
        slot.addressEvent->set();
        copy.protocolId = slot.protocolId;
        copy.moduleId = slot.moduleId;
        copy.moduleType = slot.moduleType;
        copy.resource = slot.resource;
        copy.pinSelected = slot.pinSelected;
    }
    if (copy.protocolId == 0) {
        Log(kFn, kSeverityError, "Invalid Protocol");
        return call.returned(ERR_FAILED);
    }
    // Deliveries are stopped before the module is left and the slot freed, so no running callback
    // is still in flight when the slot is torn down.
    stopDeliveries(channelIndex);
    // moduleId 0 means a pin-selected protocol that never got its physical connection; there is no
    // module to leave.
    if (copy.moduleId == 0) {
        Log(kFn, kSeverityComment, "bProtocol was not physically connected 0x%02X",
            static_cast<unsigned>(copy.protocolId));
        freeSlot(channelIndex);
        Log(kFn, kSeverityComment, "DisconnectProtocolPass");
        return call.returned(STATUS_NOERROR);
    }
    // "CAN" is the word logged when the protocol is in neither table.
    const char* word = "CAN";
    if (const auto* row = devtab::findDeviceProtocol(copy.protocolId))
        word = row->moduleWord;
    else if (const auto* ps = devtab::findPinSelected(copy.protocolId))
        word = ps->moduleWord;
    // The slot is freed whatever the device answers: a module that cannot be closed is gone or
    // unusable, and keeping the slot would only leak it.
    const bool closed = leaveModule(copy.moduleType, copy.resource, word);
    freeSlot(channelIndex);
    if (!closed) {
        Log(kFn, kSeverityError, "DisconnectProtocolFail");
        setLastErrorText("Device error in disconnecting from a protocol.");
        return call.returned(ERR_FAILED);
    }
    Log(kFn, kSeverityComment, "DisconnectProtocolPass");
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::physicalConnection(const char* function, uint32_t channelIndex, uint32_t pins,
                                          bool j1939Connector) {
    const Call call = this->call(function);
    const char* pinsName = j1939Connector ? "J1939_PINS" : "J1962_PINS";
    // Only a pin-selected slot with no module yet can take a physical connection; all other cases
    // are refused before the pins are examined.
    if (channelIndex == 0 || channelIndex >= kDeviceChannelSlots)
        return call.returned(ERR_INVALID_CHANNEL_ID);
    platform::MutexLock connect(connectMutex_);
    SlotRoute route;
    if (!slotRoute(channelIndex, &route))
        return call.returned(ERR_INVALID_CHANNEL_ID);
    const auto* row = devtab::findPinSelected(route.protocolId);
    if (!route.pinSelected || row == nullptr)
        return call.returned(ERR_NOT_SUPPORTED);
    if (route.moduleId != 0) {
        Log(function, kSeverityError, "Protocol already connected");
        setLastErrorText("Protocol %0X already connected", static_cast<unsigned>(route.protocolId));
        return call.returned(ERR_FAILED);
    }
    // The high byte is the first pin (1..16) and the low byte the second (0..16, 0 meaning none);
    // the two must differ. 0x060E is accepted, and 0x0606 or 0x0011 are refused.
    const uint32_t pinA = (pins >> 8) & 0xFF;
    const uint32_t pinB = pins & 0xFF;
    if (pins > 0xFFFF || pinA == 0 || pinA > 16 || pinB > 16 || pinA == pinB) {
        Log(function, kSeverityError, "%s invalid: 0x%04lX", pinsName, static_cast<unsigned long>(pins));
        return call.returned(ERR_INVALID_IOCTL_VALUE);
    }
    const uint16_t mask = pinMaskOf(pins);
    // The J1939 connector has no resource rows yet: its buses come with the J1939 channels.
    const uint8_t resource = j1939Connector ? 0 : devtab::resourceForPins(*row, mask).value_or(0);
    uint32_t flags = 0;
    uint32_t baudRate = 0;
    uint32_t dataPhaseRate = 0;
    {
        platform::MutexLock lock(slotsMutex_);
        const uint16_t inUse = pinsInUseExcept(channelIndex);
        // Overlapping pins are allowed only when another physically connected slot has the same
        // protocol, which must be CAN_PS, ISO15765_PS or J1939_PS, exactly the same mask and the
        // same nonzero resource; the two slots then share one module through its user count.
        if ((inUse & mask) != 0) {
            bool shared = false;
            for (uint32_t i = 1; i < kDeviceChannelSlots && !shared; ++i) {
                const Slot& other = slots_[i];
                shared = i != channelIndex && other.protocolId == route.protocolId &&
                         (route.protocolId == CAN_PS || route.protocolId == ISO15765_PS ||
                          route.protocolId == J1939_PS) &&
                         other.j1962Pins == mask && resource != 0 && other.resource == resource &&
                         other.moduleId != 0;
            }
            if (!shared) {
                // The lock is released before logging and setting the error text.
                lock.unlock();
                Log(function, kSeverityError, "%s in use: 0x%02lX 0x%02lX ", pinsName,
                    static_cast<unsigned long>(inUse), static_cast<unsigned long>(mask));
                setLastErrorText("%s in use: 0x%02lX 0x%02lX ", pinsName, static_cast<unsigned long>(inUse),
                                 static_cast<unsigned long>(mask));
                return call.returned(ERR_INVALID_IOCTL_VALUE);
            }
        }
        const Slot& slot = slots_[channelIndex];
        flags = slot.connectFlags;
        baudRate = slot.baudRate;
        dataPhaseRate = slot.dataPhaseRate;
    }
    // A zero resource or a row with module type 0 cannot be opened.
    if (resource == 0 || row->moduleType == 0) {
        Log(function, kSeverityError, "Invalid %s: 0x%02lX 0x%02lX ", pinsName,
            static_cast<unsigned long>(pins), static_cast<unsigned long>(mask));
        return call.returned(ERR_INVALID_IOCTL_VALUE);
    }
    {
        // ConfigProtocol sees the slot's pins.
        platform::MutexLock lock(slotsMutex_);
        // Written before attachModule so ConfigProtocol, which leaves pin-selected slots' pins
        // alone, and other slots' pin checks see this slot's pins.
        slots_[channelIndex].j1962Pins = mask;
    }
    const uint32_t status = attachModule(function, channelIndex, row->moduleType, resource, row->layout,
                                         row->moduleWord, flags, baudRate, dataPhaseRate);
    platform::MutexLock lock(slotsMutex_);
    Slot& slot = slots_[channelIndex];
    if (status != STATUS_NOERROR) {
        // On failure the pins are cleared, covering the case where useModule failed before
        // attachModule's own cleanup runs.
        slot.j1962Pins = 0;
        if (status == ERR_FAILED)
            setLastErrorText("Device error in connecting to a protocol.");
        return call.returned(status);
    }
    slot.j1962Pins = mask;
    // The raw pin word is kept beside the mask.
    slot.pinWord = pins;
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vMakePhysicalConnection(uint32_t channelIndex, uint32_t, uint32_t pins) {
    return physicalConnection("vMakePhysicalConnection()", channelIndex, pins, false);
}

uint32_t CDeviceZelmo::vMakePhysicalConnectionJ1939(uint32_t channelIndex, uint32_t, uint32_t pins) {
    return physicalConnection("vMakePhysicalConnectionJ1939()", channelIndex, pins, true);
}

uint32_t CDeviceZelmo::vMakePhysicalConnectionJ1708(uint32_t channelIndex, uint32_t, uint32_t pins) {
    return physicalConnection("vMakePhysicalConnectionJ1708()", channelIndex, pins, true);
}

} // namespace hx::passthru
