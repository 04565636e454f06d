// PassThruIoctl: routing by the ioctl table, the device configuration cache and the checks of the
// start-repeat-message setup.
#include <string>

#include "hx/passthru/api/api_session.h"
#include "hx/passthru/api/connect_rules.h"
#include "hx/passthru/api/entry_call.h"
#include "hx/passthru/api/entry_checks.h"
#include "hx/passthru/api/ioctl_routes.h"
#include "hx/passthru/api/message_log.h"
#include "hx/passthru/last_error.h"

using namespace hx::passthru;

namespace {
constexpr const char* kFn = "PassThruIoctl()";
// A repeat interval is accepted in the range 5 to 65535 inclusive. The repeated message carries 1
// to 12 data bytes.
constexpr uint32_t kMinRepeatInterval = 5;
constexpr uint32_t kMaxRepeatInterval = 65535;
constexpr uint32_t kMaxRepeatDataSize = 12;
constexpr uint32_t kNotStoredYet = 0xFFFFFFFF;

// The configuration parameters form one contiguous range. The index into the cache is parameter -
// HX_DEVICE_CONFIG_FIRST.
bool inConfigRange(uint32_t parameter) {
    return parameter >= HX_DEVICE_CONFIG_FIRST && parameter <= HX_DEVICE_CONFIG_LAST;
}

// Produces two hex digits and a space per byte. For example, bytes 0x01 and 0xAB give "01 AB ". A
// null DataBuffer gives an empty text.
std::string hexBytes(const PASSTHRU_MSG& msg) {
    std::string text;
    char item[4];
    for (uint32_t i = 0; i < msg.DataSize && msg.DataBuffer; ++i) {
        std::snprintf(item, sizeof item, "%02X ", msg.DataBuffer[i]);
        text += item;
    }
    return text;
}

// Checks the order of the repeat setup: interval, then condition, then the repeated message size,
// then mask and pattern sizes, then each message's own validity. The first failure decides the
// code. For example, TimeInterval 4 returns ERR_INVALID_TIME_INTERVAL before the messages are
// looked at.
uint32_t checkRepeatSetup(const REPEAT_MSG_SETUP& setup) {
    if (setup.TimeInterval < kMinRepeatInterval || setup.TimeInterval > kMaxRepeatInterval)
        return ERR_INVALID_TIME_INTERVAL;
    // Condition is accepted only as 0 or 1.
    if (setup.Condition > 1)
        return ERR_INVALID_IOCTL_VALUE;
    const PASSTHRU_MSG& repeat = setup.RepeatMsgData[0];
    const PASSTHRU_MSG& mask = setup.RepeatMsgData[1];
    const PASSTHRU_MSG& pattern = setup.RepeatMsgData[2];
    if (repeat.DataSize < 1 || repeat.DataSize > kMaxRepeatDataSize)
        return ERR_INVALID_MSG;
    // The mask and the pattern must be non-empty and of equal length, because they are compared
    // byte for byte against responses.
    if (mask.DataSize == 0 || mask.DataSize != pattern.DataSize)
        return ERR_INVALID_MSG;
    for (const PASSTHRU_MSG& m : setup.RepeatMsgData) {
        if (!isSendableMsg(m))
            return ERR_INVALID_MSG;
    }
    return STATUS_NOERROR;
}

// Called only after the setup has passed validation and the channel check, so protocolOf is asked
// about a channel that exists.
void logRepeatSetup(const ApiSession& s, uint32_t channelId, const REPEAT_MSG_SETUP& setup) {
    entryLog(kFn, kSeverityComment, "ChannelID=%u ProtocolID=%u TimeInterval=%u Condition=%lu", channelId,
             s.channels()->protocolOf(channelId), setup.TimeInterval,
             static_cast<unsigned long>(setup.Condition));
    const PASSTHRU_MSG& repeat = setup.RepeatMsgData[0];
    entryLog(kFn, kSeverityComment, "RepeatMsg Size %lu", static_cast<unsigned long>(repeat.DataSize));
    entryLog(kFn, kSeverityComment, "RepeatMsg %s", hexBytes(repeat).c_str());
    entryLog(kFn, kSeverityComment, "Response Size %lu",
             static_cast<unsigned long>(setup.RepeatMsgData[1].DataSize));
    entryLog(kFn, kSeverityComment, "Response Mask %s", hexBytes(setup.RepeatMsgData[1]).c_str());
    entryLog(kFn, kSeverityComment, "Response Ptrn %s", hexBytes(setup.RepeatMsgData[2]).c_str());
}

// Get and set of the device configuration values 0xC001..0xC00A through the host cache.
uint32_t deviceConfig(ApiSession& s, uint32_t ioctlId, const SCONFIG_LIST& list) {
    // More entries than there are configuration values is refused before the list is read.
    if (list.NumOfParams == 0 || list.NumOfParams > HX_DEVICE_CONFIG_COUNT) {
        setLastErrorText("Invalid NumOfParams value");
        return ERR_FAILED;
    }
    if (list.ConfigPtr == nullptr)
        return ERR_NULL_PARAMETER;
    // When none of the entries names a configuration value, the call is refused without touching
    // the device or the cache.
    bool any = false;
    for (uint32_t i = 0; i < list.NumOfParams; ++i)
        any = any || inConfigRange(list.ConfigPtr[i].Parameter);
    if (!any)
        return ERR_NOT_SUPPORTED;

    auto& values = s.configValues();
    const bool isSet = ioctlId == SET_DEVICE_CONFIG;
    // The cache is filled from the device only once, then served from memory. For a set, an empty
    // store on the device is not an error: every entry is filled with kNotStoredYet and the list
    // is then applied over it. For a get, an empty store or any other failure clears the cache and
    // returns that code.
    if (!s.configLoaded()) {
        const uint32_t code =
            s.device()->vDataStorage(GET_DEVICE_CONFIG, values.data(), HX_DEVICE_CONFIG_COUNT);
        if (code == ERR_BUFFER_EMPTY && isSet) {
            values.fill(kNotStoredYet);
            entryLog(kFn, kSeverityComment, "First time Set Data Storage");
        } else if (code != STATUS_NOERROR) {
            s.clearConfig();
            return code;
        }
        s.setConfigLoaded(true);
    }
    for (uint32_t i = 0; i < list.NumOfParams; ++i) {
        SCONFIG& item = list.ConfigPtr[i];
        // Entries outside the configuration range are skipped silently, so a mixed list still
        // succeeds for the entries in range.
        if (!inConfigRange(item.Parameter))
            continue;
        uint32_t& cached = values[item.Parameter - HX_DEVICE_CONFIG_FIRST];
        if (isSet)
            cached = item.Value;
        else
            item.Value = cached;
        entryLog(kFn, kSeverityComment, "Parameter=%d, Value=%lu", static_cast<int>(item.Parameter),
                 static_cast<unsigned long>(isSet ? item.Value : cached));
    }
    if (!isSet)
        return STATUS_NOERROR;
    // A set writes back the whole cache, including values the list did not name. Only ERR_FAILED
    // drops the cache so that it is reloaded on the next call.
    const uint32_t code = s.device()->vDataStorage(SET_DEVICE_CONFIG, values.data(), HX_DEVICE_CONFIG_COUNT);
    if (code == ERR_FAILED) {
        s.clearConfig();
        setLastErrorText("Internal error occurred.");
    }
    return code;
}

// Read pin voltage takes only the J1962 connector with pin 16.
uint32_t checkPinVoltageInput(const void* input) {
    // Dereferences input without a null test. In PassThruIoctl, this runs only after
    // checkIoctlPointers has passed.
    const auto* resources = static_cast<const RESOURCE_STRUCT*>(input);
    const bool valid = resources->Connector == J1962_CONNECTOR && resources->NumOfResources == 1 &&
                       resources->ResourceListPtr != nullptr && resources->ResourceListPtr[0] == 16;
    return valid ? STATUS_NOERROR : ERR_PIN_INVALID;
}

uint32_t channelIoctl(ApiSession& s, uint32_t channelId, uint32_t ioctlId, void* input, void* output) {
    if (const uint32_t code = checkChannel(s, channelId))
        return code;
    CProtocolBase* channel = s.channel(channelId);
    const uint32_t code = channel->vIoctl(ioctlId, input, output);
    // Propagation happens only for a SET_CONFIG that succeeded on a CAN-group protocol. Every
    // other ioctl, or a failure, returns the channel's own code.
    if (code != STATUS_NOERROR || ioctlId != SET_CONFIG ||
        !isCanGroupProtocol(s.channels()->protocolOf(channelId)))
        return code;
    // The logical channels over a CAN channel follow its configuration.
    ILogicalChannelList* list = channel->logicalChannels();
    if (list == nullptr)
        return STATUS_NOERROR;
    // Walks the whole ID range and skips IDs the list does not hold or that have no channel. The
    // first logical channel that fails stops the walk and its code is returned.
    for (uint32_t id = kFirstChannelId; id <= kLastChannelId; ++id) {
        if (!list->holds(id))
            continue;
        if (CProtocolBase* logical = s.channel(id)) {
            if (const uint32_t result = logical->vIoctl(HX_IOCTL_LOGICAL_SET_CONFIG, input, output))
                return result;
        }
    }
    return STATUS_NOERROR;
}
} // namespace

HX_EXPORT uint32_t PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput) {
    return runEntry(kFn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        entryLog(kFn, kSeverityComment, "Start ulChannelID %lu IoctlID %d",
                 static_cast<unsigned long>(ChannelID), static_cast<int>(IoctlID));
        // HX_IOCTL_0F is refused before any session check.
        if (IoctlID == HX_IOCTL_0F)
            return ERR_NOT_SUPPORTED;
        const std::optional<IoctlRoute> route = ioctlRoute(IoctlID);
        const bool toDevice =
            route && (route->target == IoctlTarget::Device || route->target == IoctlTarget::DeviceConfig);
        // For routes to the device, the ChannelID argument is checked as a device ID. Every other
        // route only needs some device to exist. These checks run before the route itself is
        // validated, so an unknown ioctl on a closed device reports the device error.
        if (const uint32_t code = toDevice ? checkDevice(s, ChannelID) : checkDeviceExists(s))
            return code;
        if (const uint32_t code = checkLink(s))
            return code;
        if (!route)
            return ERR_INVALID_IOCTL_ID;
        if (route->target == IoctlTarget::NotSupported)
            return ERR_NOT_SUPPORTED;
        if (const uint32_t code = checkIoctlPointers(*route, pInput, pOutput))
            return code;

        uint32_t code = STATUS_NOERROR;
        switch (route->target) {
        case IoctlTarget::Device:
            // Only the read of pin voltage has its input inspected here. Every other device ioctl
            // passes pInput through as it is.
            if (IoctlID == READ_PIN_VOLTAGE) {
                if ((code = checkPinVoltageInput(pInput)))
                    return code;
            }
            code = s.device()->vIoctl(0, IoctlID, pInput, pOutput);
            if (code == ERR_FAILED)
                setLastErrorText("Internal error occurred.");
            break;
        case IoctlTarget::DeviceConfig:
            code = deviceConfig(s, IoctlID, *static_cast<const SCONFIG_LIST*>(pInput));
            break;
        case IoctlTarget::Channel:
            if (IoctlID == START_REPEAT_MESSAGE) {
                const auto& setup = *static_cast<const REPEAT_MSG_SETUP*>(pInput);
                // The setup is validated before the channel is checked. A malformed setup
                // therefore reports its own error even on an invalid channel.
                if ((code = checkRepeatSetup(setup)))
                    return code;
                if ((code = checkChannel(s, ChannelID)))
                    return code;
                logRepeatSetup(s, ChannelID, setup);
            }
            code = channelIoctl(s, ChannelID, IoctlID, pInput, pOutput);
            break;
        case IoctlTarget::NotSupported:
            break;
        }
        if (code == STATUS_NOERROR)
            entryLog(kFn, kSeverityComment, "End");
        return code;
    });
}
