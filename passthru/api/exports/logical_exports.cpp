// PassThruLogicalConnect and PassThruLogicalDisconnect: logical channels over a connected CAN
// channel.
#include <optional>
#include <string>

#include "hx/passthru/api/api_session.h"
#include "hx/passthru/api/entry_call.h"
#include "hx/passthru/api/entry_checks.h"
#include "hx/passthru/last_error.h"

using namespace hx::passthru;

namespace {
constexpr uint32_t kIso15765Logical = 0x200;
constexpr uint32_t kJ1939Logical = 0x8200;
constexpr uint32_t kFirstIpLogical = 0x8203;
constexpr uint32_t kLastIpLogical = 0x8207;
constexpr uint32_t kParamWftMax = 0x25;
constexpr uint32_t kParamLoopback = 0x31;
constexpr uint32_t kParam805E = 0x805E;
constexpr uint32_t kParamDataPhaseRate = 0x805C;
constexpr uint32_t kWftMax = 5;

struct Mapping {
    uint32_t first; // physical protocol range
    uint32_t last;
    uint32_t logicalFirst; // logical protocol of `first`; the offset carries over
};

// Physical protocol -> logical protocol for ISO 15765 and J1939 logical channels.
constexpr Mapping kIso15765Map[] = {
    {CAN, CAN, ISO15765},
    {CAN_PS, CAN_PS, ISO15765_PS},
    {SW_CAN_PS, SW_CAN_PS, SW_ISO15765_PS},
    {FT_CAN_PS, FT_CAN_PS, FT_ISO15765_PS},
    {FD_CAN_PS, FD_CAN_PS, FD_ISO15765_PS},
    {CAN_CH1, CAN_CH1 + 11, ISO15765_CH1},
    {SW_CAN_CAN_CH1, SW_CAN_CAN_CH1 + 11, SW_CAN_ISO15765_CH1},
    {FT_CAN_CH1, FT_CAN_CH1 + 11, FT_ISO15765_CH1},
    {FD_CAN_CH1, FD_CAN_CH1 + 11, FD_ISO15765_CH1},
};
constexpr Mapping kJ1939Map[] = {
    {CAN, CAN, J1939_CH1},
    {CAN_PS, CAN_PS, J1939_PS},
    {CAN_CH1, CAN_CH1 + 11, J1939_CH1},
};

template <size_t N> std::optional<uint32_t> mapProtocol(const Mapping (&map)[N], uint32_t physical) {
    for (const Mapping& m : map) {
        if (physical >= m.first && physical <= m.last)
            return m.logicalFirst + (physical - m.first);
    }
    return std::nullopt;
}

// The CAN family: an unknown logical protocol over one of these is an invalid protocol ID.
bool isCanFamily(uint32_t p) {
    constexpr uint32_t kSingles[] = {
        CAN,      ISO15765,  CAN_PS,         ISO15765_PS, SW_ISO15765_PS, SW_CAN_PS,
        TP2_0_PS, FT_CAN_PS, FT_ISO15765_PS, FD_CAN_PS,   FD_ISO15765_PS, HX_ETHERNET_PS_8015};
    for (uint32_t s : kSingles) {
        if (p == s)
            return true;
    }
    constexpr uint32_t kFamilies[] = {CAN_CH1,    ISO15765_CH1,    SW_CAN_CAN_CH1, SW_CAN_ISO15765_CH1,
                                      FT_CAN_CH1, FT_ISO15765_CH1, FD_CAN_CH1,     FD_ISO15765_CH1};
    for (uint32_t f : kFamilies) {
        if (p >= f && p < f + HX_CHANNELS_PER_FAMILY)
            return true;
    }
    return false;
}

// Which logical protocol a logical connect makes over a physical channel. Whether the logical
// protocol is allowed depends on the ProtocolID the application connected the physical channel with;
// the logical protocol itself follows the device protocol that channel's pins selected, so that the
// logical channel runs on the same bus (CAN on pins 3 and 11 is device protocol 0x9001, and its
// ISO 15765 channel 0x9281, not the 6 of pins 6 and 14).
struct LogicalChoice {
    uint32_t code;
    uint32_t logicalProtocol;
};
template <size_t N>
LogicalChoice mapOnPins(const Mapping (&map)[N], uint32_t flags, uint32_t allowedFlags, uint32_t physical,
                        uint32_t deviceProtocol) {
    const auto allowed = mapProtocol(map, physical);
    if (!allowed)
        return {ERR_LOG_CHAN_NOT_ALLOWED, 0};
    if (flags != 0 && flags != allowedFlags)
        return {ERR_INVALID_FLAGS, 0};
    return {STATUS_NOERROR, mapProtocol(map, deviceProtocol).value_or(*allowed)};
}
LogicalChoice chooseLogicalProtocol(uint32_t protocolId, uint32_t flags, uint32_t physical,
                                    uint32_t deviceProtocol) {
    if (protocolId == kIso15765Logical)
        return mapOnPins(kIso15765Map, flags, 1, physical, deviceProtocol);
    if (protocolId == kJ1939Logical)
        return mapOnPins(kJ1939Map, flags, HX_CONNECT_J1939_FAMILY, physical, deviceProtocol);
    return {isCanFamily(physical) ? ERR_INVALID_PROTOCOL_ID : ERR_LOG_CHAN_NOT_ALLOWED, 0};
}

// One configuration value of a channel; 0 when the channel does not know it.
uint32_t configValue(CProtocolBase& channel, uint32_t parameter) {
    SCONFIG item{parameter, 0};
    SCONFIG_LIST list{1, &item};
    return channel.vIoctl(GET_CONFIG, &list, nullptr) == STATUS_NOERROR ? item.Value : 0;
}

uint32_t setOne(CProtocolBase& channel, uint32_t ioctlId, uint32_t parameter, uint32_t value) {
    SCONFIG item{parameter, value};
    SCONFIG_LIST list{1, &item};
    return channel.vIoctl(ioctlId, &list, nullptr);
}

// Logical protocols that also take the physical channel's 0x805E value and data-phase rate.
bool takesPhysicalDataPhase(uint32_t logical) {
    return logical == ISO15765_PS ||
           (logical >= ISO15765_CH1 && logical < ISO15765_CH1 + HX_CHANNELS_PER_FAMILY) ||
           logical == FD_ISO15765_PS ||
           (logical >= FD_ISO15765_CH1 && logical < FD_ISO15765_CH1 + HX_CHANNELS_PER_FAMILY);
}

// Settings a new logical channel takes over from its physical channel.
uint32_t configureLogical(uint32_t protocolId, uint32_t logicalProtocol, CProtocolBase& physical,
                          CProtocolBase& logical, const ISO15765_CHANNEL_DESCRIPTOR* descriptor) {
    const uint32_t loopback = configValue(physical, kParamLoopback);
    if (protocolId == kIso15765Logical) {
        logical.vLogicalChannelFlowControl(descriptor);
        if (const uint32_t code = setOne(logical, SET_CONFIG, kParamWftMax, kWftMax))
            return code;
        if (const uint32_t code = setOne(logical, HX_IOCTL_LOGICAL_SET_CONFIG, kParamLoopback, loopback))
            return code;
        if (takesPhysicalDataPhase(logicalProtocol)) {
            if (const uint32_t code = setOne(logical, HX_IOCTL_LOGICAL_SET_CONFIG, kParam805E,
                                             configValue(physical, kParam805E)))
                return code;
            return setOne(logical, HX_IOCTL_LOGICAL_SET_CONFIG, kParamDataPhaseRate,
                          configValue(physical, kParamDataPhaseRate));
        }
        return STATUS_NOERROR;
    }
    if (const uint32_t code = setOne(logical, HX_IOCTL_LOGICAL_SET_CONFIG, kParamLoopback, loopback))
        return code;
    return setOne(logical, HX_IOCTL_LOGICAL_SET_CONFIG, kParam805E, configValue(physical, kParam805E));
}
} // namespace

HX_EXPORT uint32_t PassThruLogicalConnect(uint32_t PhysicalChannelID, uint32_t ProtocolID, uint32_t Flags,
                                          void* pChannelDescriptor, uint32_t* pChannelID) {
    constexpr const char* fn = "PassThruLogicalConnect()";
    entryLog(fn, kSeverityData, "ulPhysicalChannelID=%u ProtID=%u Flags=0x%02X", PhysicalChannelID,
             ProtocolID, Flags);
    return runEntry(fn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        if (const uint32_t code =
                firstFailure([&] { return checkDeviceOpen(s); }, [&] { return checkLink(s); }))
            return code;
        if (pChannelID == nullptr)
            return ERR_NULL_PARAMETER;
        if (pChannelDescriptor == nullptr && ProtocolID != kJ1939Logical)
            return ERR_NULL_PARAMETER;
        if (pChannelDescriptor != nullptr && ProtocolID == kJ1939Logical)
            return ERR_NULL_REQUIRED;
        CProtocolBase* physical = s.channel(PhysicalChannelID);
        if (physical == nullptr)
            return ERR_INVALID_CHANNEL_ID;
        const bool physicalIsLogical = s.parentOf(PhysicalChannelID) != 0;
        if (ProtocolID >= kFirstIpLogical && ProtocolID <= kLastIpLogical) {
            if (ProtocolID <= kFirstIpLogical + 1 && physicalIsLogical)
                return ERR_INVALID_CHANNEL_ID;
            return ERR_LOG_CHAN_NOT_ALLOWED;
        }
        if (physicalIsLogical)
            return ERR_INVALID_CHANNEL_ID;
        const LogicalChoice choice = chooseLogicalProtocol(
            ProtocolID, Flags, s.channels()->protocolOf(PhysicalChannelID), physical->protocolId());
        if (choice.code != STATUS_NOERROR)
            return choice.code;

        uint32_t channelId = 0;
        if (const uint32_t code =
                s.channels()->createChannel(choice.logicalProtocol, s.device(), &channelId, true))
            return code;
        CProtocolBase* logical = s.channel(channelId);
        // The physical channel's own copy of its pins; a CAN FD channel's data-phase rate goes along.
        const std::vector<uint32_t>& pins = physical->resources();
        const uint32_t dataPhaseRate = configValue(*physical, kParamDataPhaseRate);
        if (const uint32_t code = logical->vConnect(choice.logicalProtocol, Flags | physical->connectFlags(),
                                                    physical->baudRate(), physical->connector(),
                                                    static_cast<uint32_t>(pins.size()), pins.data(), nullptr,
                                                    nullptr, dataPhaseRate)) {
            s.channels()->deleteChannel(channelId);
            return code;
        }
        const auto* descriptor = static_cast<const ISO15765_CHANNEL_DESCRIPTOR*>(pChannelDescriptor);
        uint32_t recordId = channelId;
        uint32_t code = physical->vLogicalChannelConnect(descriptor, choice.logicalProtocol, &recordId);
        const bool recordMade = code == STATUS_NOERROR;
        if (recordMade)
            code = configureLogical(ProtocolID, choice.logicalProtocol, *physical, *logical, descriptor);
        if (code != STATUS_NOERROR) {
            if (recordMade)
                physical->vLogicalChannelDisConnect(channelId);
            // Deleting the channel disconnects it from the device.
            s.channels()->deleteChannel(channelId);
            return code;
        }
        *pChannelID = channelId;
        entryLog(fn, kSeverityComment, "End");
        return {STATUS_NOERROR, " *pulChannelID=" + std::to_string(channelId)};
    });
}

HX_EXPORT uint32_t PassThruLogicalDisconnect(uint32_t ChannelID) {
    constexpr const char* fn = "PassThruLogicalDisconnect()";
    entryLog(fn, kSeverityData, "ulChannelID=%u", ChannelID);
    return runEntry(fn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        if (const uint32_t code =
                firstFailure([&] { return checkDeviceOpen(s); }, [&] { return checkLink(s); }))
            return code;
        const uint32_t parentId = s.parentOf(ChannelID);
        CProtocolBase* logical = s.channel(ChannelID);
        if (parentId == 0 || logical == nullptr)
            return ERR_INVALID_CHANNEL_ID;
        if (const uint32_t code = s.channel(parentId)->vLogicalChannelDisConnect(ChannelID))
            return code;
        if (const uint32_t code = logical->vDisconnect(false))
            return code;
        if (const uint32_t code = s.channels()->deleteChannel(ChannelID))
            return code;
        entryLog(fn, kSeverityComment, "End");
        return STATUS_NOERROR;
    });
}
