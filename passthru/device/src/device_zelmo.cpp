// CDeviceZelmo: construction, the channel slots, logging and the receive dispatch of the VNI link.
#include "hx/passthru/device/device_zelmo.h"

#include "hx/passthru/debug_log.h"
#include "hx/wire/codes.h"

namespace hx::passthru {

CDeviceZelmo::CDeviceZelmo(DebugLog* log, void* context) : CDeviceBase(log, context) {
    for (auto& slot : slots_)
        slot.addressEvent = std::make_unique<platform::Event>(true);
    pinVoltage_.fill(wire::analog::kVoltageOff);
}

CDeviceZelmo::~CDeviceZelmo() {
    if (router_ || vni())
        closeRouterLink();
}

std::shared_ptr<VniDriver> CDeviceZelmo::vni() const {
    std::lock_guard lock(vniMutex_);
    return vni_;
}

uint8_t CDeviceZelmo::clientId() const {
    const auto driver = vni();
    return driver ? driver->clientId() : wire::kUnassignedClientId;
}

uint32_t CDeviceZelmo::returnedFrom(const char* function, uint32_t code) {
    Log(function, code == STATUS_NOERROR ? kSeverityComment : kSeverityError, "returned 0x%02X",
        static_cast<unsigned>(code));
    return code;
}

LinkLogSink CDeviceZelmo::linkLog(const char* sourceFile) {
    return [this, sourceFile](const char* function, uint32_t level, const std::string& text) {
        LogWithSource(sourceFile, function, level, "%s", text.c_str());
    };
}

void CDeviceZelmo::clearSlots() {
    std::lock_guard lock(slotsMutex_);
    for (auto& slot : slots_) {
        slot.protocolId = 0;
        slot.moduleId = 0;
        slot.callback = nullptr;
        slot.callbackContext = nullptr;
        slot.addressEvent->reset();
    }
}

void CDeviceZelmo::bindSlotForTest(uint32_t channelIndex, uint32_t protocolId, uint8_t moduleId) {
    if (channelIndex >= kDeviceChannelSlots)
        return;
    std::lock_guard lock(slotsMutex_);
    slots_[channelIndex].protocolId = protocolId;
    slots_[channelIndex].moduleId = moduleId;
}

uint32_t CDeviceZelmo::GetChannelID(uint8_t moduleId) {
    if (moduleId == 0) {
        Log("GetChannelID()", kSeverityError, "bProtocol = 0 Invalid");
        return 0;
    }
    {
        std::lock_guard lock(slotsMutex_);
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
    return protocolId == 0x200 || protocolId == 0x8200;
}

uint32_t CDeviceZelmo::ConfigProtocol(uint32_t) {
    return notSupported("ConfigProtocol()");
}
uint32_t CDeviceZelmo::vMakePhysicalConnection(uint32_t, uint32_t, uint32_t) {
    return notSupported("vMakePhysicalConnection()");
}
uint32_t CDeviceZelmo::vMakePhysicalConnectionJ1939(uint32_t, uint32_t, uint32_t) {
    return notSupported("vMakePhysicalConnectionJ1939()");
}
uint32_t CDeviceZelmo::vMakePhysicalConnectionJ1708(uint32_t, uint32_t, uint32_t) {
    return notSupported("vMakePhysicalConnectionJ1708()");
}
uint32_t CDeviceZelmo::vMakeMultiPurposeConnection(uint32_t, uint32_t) {
    return notSupported("vMakeMultiPurposeConnection()");
}

bool CDeviceZelmo::vIsDeviceConnected(bool logWhenNot) {
    const bool connected = connected_.load();
    if (!connected && logWhenNot)
        Log("vIsDeviceConnected()", kSeverityError, "Device currently not connected");
    return connected;
}

void CDeviceZelmo::logFirmwareReport(uint32_t level, const char* what, uint8_t code, uint8_t source,
                                     wire::ByteView data) {
    Log("VNI_CallBack()", level, "%s Command 0x%02X Source 0x%02X Size %zu", what, code, source, data.size());
    std::string dump;
    const size_t shown = std::min<size_t>(data.size(), 30);
    for (size_t i = 0; i < shown; ++i) {
        const uint8_t b = data[i];
        if (i < 5)
            dump += formatLogText("%02X ", b);
        else
            dump += formatLogText("%c ", (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.');
    }
    if (data.size() > 30)
        dump += "...";
    Log("VNI_CallBack()", level, "%s", dump.c_str());
}

bool CDeviceZelmo::onVniMessage(uint8_t code, uint8_t source, wire::ByteView data, wire::Bytes*) {
    switch (code) {
    case wire::notify::kDeviceDisconnected:
        connected_.store(false);
        Log("VNI_CallBack()", kSeverityError, "DEVICE DISCONNECTED");
        return true;
    case wire::notify::kFirmwareError:
        logFirmwareReport(kSeverityFwError, "FIRMWARE ERROR", code, source, data);
        return true;
    case wire::notify::kFirmwareEvent:
        logFirmwareReport(kSeverityData, "FIRMWARE EVENT", code, source, data);
        return true;
    case wire::notify::kRxCallBack:
    case wire::notify::kRxCallBackSegmented:
    case wire::notify::kBusStatistics:
        // Decoding received records for the channels comes with the protocol modules.
        Log("VNI_CallBack()", kSeverityData, "Rx CallBack module 0x%02X slot %u size %zu", source,
            GetChannelID(source), data.size());
        return true;
    default:
        // Requests from the engine that this device does not serve are refused.
        return false;
    }
}

} // namespace hx::passthru
