// CDeviceZelmo: construction, the channel slots, logging and the receive dispatch of the VNI link.
#include "hx/passthru/device/device_zelmo.h"

#include "hx/passthru/debug_log.h"
#include "hx/passthru/device/device_worker.h"
#include "hx/wire/codes.h"

namespace hx::passthru {

// Every slot gets its address event and its handles set to -1 before any connect can run; the
// worker thread is started last.
CDeviceZelmo::CDeviceZelmo(DebugLog* log, void* context) : CDeviceBase(log, context) {
    {
        platform::MutexLock lock(slotsMutex_);
        for (auto& slot : slots_) {
            slot.addressEvent = std::make_unique<platform::Event>(true);
            resetHandles(slot);
        }
    }
    pinVoltage_.fill(wire::analog::kVoltageOff);
    worker_ = std::make_unique<DeviceWorker>();
}

CDeviceZelmo::~CDeviceZelmo() {
    // The router link is closed only when one was set up, either the router or a VNI driver.
    if (router_ || vni())
        closeRouterLink();
}

std::shared_ptr<VniDriver> CDeviceZelmo::vni() const {
    // Returns a copy of the shared pointer taken under vniMutex_; holding that copy keeps the
    // driver alive for the caller's whole request, even if the link is torn down meanwhile.
    platform::MutexLock lock(vniMutex_);
    return vni_;
}

uint8_t CDeviceZelmo::clientId() const {
    const auto driver = vni();
    // Without a driver the client id is wire::kUnassignedClientId.
    return driver ? driver->clientId() : wire::kUnassignedClientId;
}

uint32_t CDeviceZelmo::returnedFrom(const char* function, uint32_t code) {
    // Success is logged as a comment and any other code as an error; the code is passed back
    // unchanged so callers can return through this.
    Log(function, code == STATUS_NOERROR ? kSeverityComment : kSeverityError, "returned 0x%02X",
        static_cast<unsigned>(code));
    return code;
}

LinkLogSink CDeviceZelmo::linkLog(const char* sourceFile) {
    // The sink captures this and the sourceFile pointer, so it must not be used after the device
    // is destroyed, and sourceFile must stay valid as long as the sink does.
    return [this, sourceFile](const char* function, uint32_t level, const std::string& text) {
        LogWithSource(sourceFile, function, level, "%s", text.c_str());
    };
}

void CDeviceZelmo::clearSlots() {
    // Runs when no reader delivers (before the link is up, after it is closed).
    for (uint32_t i = 0; i < kDeviceChannelSlots; ++i)
        freeSlot(i);
    // freeSlot takes slotsMutex_ on its own, so the events and the module table are reset in a
    // second locked step.
    platform::MutexLock lock(slotsMutex_);
    for (auto& slot : slots_)
        slot.addressEvent->reset();
    for (auto& type : modules_)
        type.fill(Module{});
}

void CDeviceZelmo::bindSlotForTest(uint32_t channelIndex, uint32_t protocolId, uint8_t moduleId,
                                   DeviceRxCallback callback, void* callbackContext) {
    // An out-of-range index is ignored; a J1939 book is created only for J1939-family protocols
    // and only when the slot has none yet.
    if (channelIndex >= kDeviceChannelSlots)
        return;
    platform::MutexLock lock(slotsMutex_);
    Slot& slot = slots_[channelIndex];
    slot.protocolId = protocolId;
    slot.moduleId = moduleId;
    slot.callback = callback;
    slot.callbackContext = callbackContext;
    if (devtab::isJ1939Family(devtab::familyOf(protocolId)) && !slot.j1939)
        slot.j1939 = std::make_unique<J1939Book>();
}

uint32_t CDeviceZelmo::GetChannelID(uint8_t moduleId) {
    // 0 is also the failure value here; reserveSlot never hands out slot 0, so it is not a valid
    // connected channel.
    if (moduleId == 0) {
        Log("GetChannelID()", kSeverityError, "bProtocol = 0 Invalid");
        return 0;
    }
    {
        platform::MutexLock lock(slotsMutex_);
        // Returns the first slot bound to the module, so when two slots share one module the lower
        // index is returned.
        for (uint32_t i = 0; i < kDeviceChannelSlots; ++i)
            if (slots_[i].moduleId == moduleId)
                return i;
    }
    Log("GetChannelID()", kSeverityError, "enProtocolID = %ld Invalid", static_cast<long>(moduleId));
    return 0;
}

bool CDeviceZelmo::IsResourceInfoProtocol(uint32_t protocolId) {
    switch (protocolId) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 7:
    case 0x200:
    case 0x8008:
    case 0x8009:
    case 0x800A:
    case 0x800B:
    case 0x800F:
    case 0x8011:
    case 0x8200:
        return true;
    default:
        return false;
    }
}

bool CDeviceZelmo::IsProtocolInfoProtocol(uint32_t protocolId) {
    // Only 0x200 and 0x8200 qualify; both are in IsResourceInfoProtocol's list too.
    return protocolId == 0x200 || protocolId == 0x8200;
}

uint32_t CDeviceZelmo::vMakeMultiPurposeConnection(uint32_t, uint32_t) {
    return notSupported("vMakeMultiPurposeConnection()");
}

bool CDeviceZelmo::vIsDeviceConnected(bool logWhenNot) {
    // Reads the atomic flag without a lock, and logs only when the caller asks for it.
    const bool connected = connected_.load();
    if (!connected && logWhenNot)
        Log("vIsDeviceConnected()", kSeverityError, "Device currently not connected");
    return connected;
}

} // namespace hx::passthru
