#include "hx/passthru/protocols/bus_channel.h"

#include <algorithm>
#include <cstdarg>

#include "hx/passthru/channels/channel_log.h"
#include "hx/passthru/debug_log.h"
#include "hx/passthru/last_error.h"
#include "hx/passthru/protocols/config_ids.h"

namespace hx::passthru {

namespace {
bool contains(const std::vector<uint32_t>& values, uint32_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}
// An empty TxFlags list accepts every value.
bool flagsAllowed(const std::vector<uint32_t>& allowed, uint32_t flags) {
    return allowed.empty() || contains(allowed, flags);
}
} // namespace

CBusChannel::CBusChannel(const ChannelContext& context, const BusProfile& profile)
    : CProtocolBase(context), profile_(profile) {
    log(profile_.className, kSeverityComment, "Start");
    if (baudRate() == 0) {
        setBaudRate(profile_.defaultRate);
    }
    loopback_ = false;
    log(profile_.className, kSeverityComment, "End");
}

CBusChannel::~CBusChannel() {
    if (isConnected()) {
        CProtocolBase::vDisconnect(false);
    }
}

void CBusChannel::log(const char* function, uint32_t severity, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    writeDebugV(debugLog(), profile_.source, function, severity, format, args);
    va_end(args);
}

uint32_t CBusChannel::storedParam(uint32_t id) const {
    const auto it = params_.find(id);
    if (it != params_.end()) {
        return it->second;
    }
    const ParamRule* rule = profile_.param(id);
    return rule != nullptr ? rule->initial : 0;
}

// ---- connect -------------------------------------------------------------------------------------

uint32_t CBusChannel::vCheckConnectRates(uint32_t baudRate, uint32_t, const uint32_t*) {
    return contains(profile_.connectRates, baudRate) ? STATUS_NOERROR : ERR_INVALID_BAUDRATE;
}

void CBusChannel::vConnected(uint32_t) {
    loopback_ = false;
    params_.clear();
}

uint32_t CBusChannel::vConnect(uint32_t, uint32_t flags, uint32_t baudRate, uint32_t connector,
                               uint32_t numResources, const uint32_t* resources, DeviceRxCallback, void*,
                               uint32_t extra) {
    const ChannelCallLog call({debugLog(), profile_.source}, "vConnect()");
    // Only what the caller passed is read: the pins first, then what follows them.
    const uint32_t pinCount = vPinCount(numResources);
    const PinRoute* route = profile_.route(connector, pinCount, resources, flags);
    if (route == nullptr) {
        return call.returned(ERR_PIN_INVALID);
    }
    if (const uint32_t code = vCheckConnectRates(baudRate, numResources, resources)) {
        return call.returned(code);
    }
    log(call.function(), kSeverityComment, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
        static_cast<int>(route->deviceProtocol), flags, static_cast<int>(baudRate));
    const uint32_t status =
        CProtocolBase::vConnect(route->deviceProtocol, vDeviceFlags(flags), baudRate, connector, pinCount,
                                resources, nullptr, nullptr, vDeviceConnectExtra(extra));
    if (status != STATUS_NOERROR) {
        return call.returned(status);
    }
    setBaudRate(baudRate);
    vConnected(flags);
    return call.returned(STATUS_NOERROR);
}

// ---- message checks ------------------------------------------------------------------------------

bool CBusChannel::vIsMsgValid(const PASSTHRU_MSG& msg, MsgForm form) {
    if (form == MsgForm::Strict && (msg.DataSize < profile_.minSize || msg.DataSize > profile_.maxSize)) {
        return false;
    }
    if (form == MsgForm::Receive &&
        (msg.DataSize < profile_.receiveMin() || msg.DataSize > profile_.receiveMax())) {
        return false;
    }
    if (form == MsgForm::Strict && !flagsAllowed(profile_.txFlags, msg.TxFlags)) {
        return false;
    }
    return form != MsgForm::Relaxed || flagsAllowed(profile_.filterTxFlags, msg.TxFlags);
}

bool CBusChannel::vIsRepeatMsgValid(const PASSTHRU_MSG& msg, uint32_t) {
    return vIsMsgValid(msg, MsgForm::Strict);
}

uint32_t CBusChannel::checkMsgProtocol(const PASSTHRU_MSG& msg, const char* function) const {
    if (msg.ProtocolID != profile_.msgProtocolId) {
        log(function, kSeverityComment, "Protocol ID mismatch");
        return ERR_MSG_PROTOCOL_ID;
    }
    return STATUS_NOERROR;
}

uint32_t CBusChannel::vWriteMsgs(PASSTHRU_MSG* msgs, uint32_t* count, uint32_t timeoutMs) {
    const ChannelCallLog call({debugLog(), profile_.source}, "vWriteMsgs()");
    if (profile_.oneMessagePerWrite && count != nullptr && *count != 1) {
        log(call.function(), kSeverityComment, "Number of msg not 1, returned 0x%02X", ERR_EXCEEDED_LIMIT);
        return call.returned(ERR_EXCEEDED_LIMIT);
    }
    if (msgs != nullptr && count != nullptr) {
        // Every message is checked before any is queued.
        for (uint32_t i = 0; i < *count; ++i) {
            if (const uint32_t code = checkMsgProtocol(msgs[i], call.function())) {
                return call.returned(code);
            }
            if (!vIsMsgValid(msgs[i], MsgForm::Strict)) {
                return call.returned(ERR_INVALID_MSG);
            }
        }
    }
    return call.returned(CProtocolBase::vWriteMsgs(msgs, count, timeoutMs));
}

uint32_t CBusChannel::vStartPeriodicMsg(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs,
                                        uint32_t channelId) {
    const ChannelCallLog call({debugLog(), profile_.source}, "vStartPeriodicMsg()");
    if (profile_.periodicRefused) {
        return call.returned(ERR_NOT_SUPPORTED);
    }
    if (msg != nullptr) {
        if (const uint32_t code = checkMsgProtocol(*msg, call.function())) {
            return call.returned(code);
        }
        if (const uint32_t code = vCheckPeriodic(*msg)) {
            return call.returned(code);
        }
        if (!vIsMsgValid(*msg, MsgForm::Strict)) {
            return call.returned(ERR_INVALID_MSG);
        }
    }
    return call.returned(CProtocolBase::vStartPeriodicMsg(msg, msgId, intervalMs, channelId));
}

uint32_t CBusChannel::vStartMsgFilter(uint32_t type, const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                                      const PASSTHRU_MSG* flowControl, uint32_t* filterId) {
    const ChannelCallLog call({debugLog(), profile_.source}, "vStartMsgFilter()");
    if (mask != nullptr && pattern != nullptr) {
        for (const PASSTHRU_MSG* m : {mask, pattern}) {
            if (const uint32_t code = checkMsgProtocol(*m, call.function())) {
                return call.returned(code);
            }
        }
        if (!vIsMsgValid(*pattern, MsgForm::Relaxed)) {
            log(call.function(), kSeverityComment, "IsMsgValid Pattern test returned 0x%02X",
                ERR_INVALID_MSG);
            return call.returned(ERR_INVALID_MSG);
        }
        if (!vIsMsgValid(*mask, MsgForm::Relaxed)) {
            log(call.function(), kSeverityComment, "IsMsgValid Mask test returned 0x%02X", ERR_INVALID_MSG);
            return call.returned(ERR_INVALID_MSG);
        }
    }
    return call.returned(CProtocolBase::vStartMsgFilter(type, mask, pattern, flowControl, filterId));
}

// ---- ioctls and parameters -----------------------------------------------------------------------

uint32_t CBusChannel::vIoctl(uint32_t ioctlId, void* input, void* output) {
    const ChannelCallLog call({debugLog(), profile_.source}, "vIoctl()");
    switch (ioctlId) {
    case GET_CONFIG:
        return call.returned(getConfig(input));
    case SET_CONFIG:
        return call.returned(setConfig(input));
    case CLEAR_TX_QUEUE:
        clearTransmitQueue();
        return call.returned(STATUS_NOERROR);
    case CLEAR_RX_QUEUE:
        clearReceiveQueue();
        return call.returned(STATUS_NOERROR);
    case CLEAR_PERIODIC_MSGS:
        // The repeats send through the periodic messages: they are stopped with them.
        clearPeriodicSet();
        return call.returned(STATUS_NOERROR);
    case CLEAR_MSG_FILTERS:
        destroyFilterSet();
        return call.returned(STATUS_NOERROR);
    case START_REPEAT_MESSAGE:
        if (profile_.repeatIoctls) {
            return call.returned(startRepeat(input, output));
        }
        break;
    case QUERY_REPEAT_MESSAGE:
    case STOP_REPEAT_MESSAGE:
        if (profile_.repeatIoctls) {
            return call.returned(CProtocolBase::vIoctl(ioctlId, input, output));
        }
        break;
    default:
        if (contains(profile_.baseIoctls, ioctlId)) {
            return call.returned(CProtocolBase::vIoctl(ioctlId, input, output));
        }
        break;
    }
    return call.returned(ERR_NOT_SUPPORTED);
}

uint32_t CBusChannel::startRepeat(void* input, void* output) {
    if (input != nullptr) {
        const auto* setup = static_cast<const REPEAT_MSG_SETUP*>(input);
        for (uint32_t i = 0; i < 3; ++i) {
            if (!vIsRepeatMsgValid(setup->RepeatMsgData[i], i)) {
                return ERR_INVALID_MSG;
            }
        }
    }
    return CProtocolBase::vIoctl(START_REPEAT_MESSAGE, input, output);
}

uint32_t CBusChannel::vCheckParam(const ParamRule&, uint32_t) {
    return STATUS_NOERROR;
}

uint32_t CBusChannel::vGetParam(const ParamRule& rule, uint32_t* value) {
    if (rule.id == kParamDataRate) {
        *value = baudRate();
    } else if (rule.id == kParamLoopback) {
        *value = loopback_ ? 1 : 0;
    } else {
        const auto it = params_.find(rule.id);
        *value = it == params_.end() ? rule.initial : it->second;
    }
    return STATUS_NOERROR;
}

void CBusChannel::vStoreParam(const ParamRule& rule, uint32_t value) {
    if (rule.id == kParamDataRate) {
        setBaudRate(value);
    } else if (rule.id == kParamLoopback) {
        loopback_ = value != 0;
    } else {
        params_[rule.id] = value;
    }
}

uint32_t CBusChannel::getConfig(void* input) {
    auto* list = static_cast<SCONFIG_LIST*>(input);
    if (list == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (list->NumOfParams == 0) {
        setLastErrorText("%s : Invalid NumOfParams value", profile_.word);
        return ERR_FAILED;
    }
    if (list->ConfigPtr == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    for (uint32_t i = 0; i < list->NumOfParams; ++i) {
        SCONFIG& pair = list->ConfigPtr[i];
        const ParamRule* rule = profile_.param(pair.Parameter);
        if (rule == nullptr || !rule->get) {
            return ERR_NOT_SUPPORTED;
        }
        if (const uint32_t code = vGetParam(*rule, &pair.Value)) {
            return code;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CBusChannel::setConfig(void* input) {
    auto* list = static_cast<SCONFIG_LIST*>(input);
    if (list == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (list->NumOfParams == 0) {
        setLastErrorText("%s : Invalid NumOfParams value", profile_.word);
        return ERR_FAILED;
    }
    if (list->ConfigPtr == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // Pairs in order; the first failure ends the call and the pairs before it stay applied.
    for (uint32_t i = 0; i < list->NumOfParams; ++i) {
        SCONFIG& pair = list->ConfigPtr[i];
        log("SetConfig()", kSeverityComment, "SetConfig Parameter %lu Value %lu",
            static_cast<unsigned long>(pair.Parameter), static_cast<unsigned long>(pair.Value));
        log("SetConfig()", kSeverityComment, "Value is 0x%08X", pair.Value);
        const ParamRule* rule = profile_.param(pair.Parameter);
        if (rule != nullptr && rule->set && rule->rewriteTo != 0) {
            pair.Parameter = rule->rewriteTo;
            rule = profile_.param(rule->rewriteTo);
        }
        if (rule == nullptr || !rule->set || rule->check == ParamCheck::Refused ||
            (rule->recorderOnly && !context().insideTraceKeeper)) {
            return ERR_NOT_SUPPORTED;
        }
        if (rule->check == ParamCheck::OneOf && !contains(rule->values, pair.Value)) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        if (rule->check == ParamCheck::Range && (pair.Value < rule->min || pair.Value > rule->max)) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        if (rule->check == ParamCheck::Class) {
            if (const uint32_t code = vCheckParam(*rule, pair.Value)) {
                return code;
            }
        }
        vStoreParam(*rule, pair.Value & rule->keep);
        if (vForwardParam(*rule, pair.Value)) {
            // The device takes one pair per request.
            SCONFIG one = pair;
            if (const uint32_t code = CProtocolBase::vIoctl(SET_CONFIG, &one, nullptr)) {
                return code;
            }
        }
    }
    return STATUS_NOERROR;
}

// ---- receive -------------------------------------------------------------------------------------

void CBusChannel::vOnReceive(const PASSTHRU_MSG& received) {
    constexpr const char* fn = "OnRx()";
    if (profile_.indications != 0 && (received.RxStatus & profile_.indications) != 0) {
        // The device's own indication (first byte seen, break): for the application at once.
        log(fn, kSeverityComment, "Rx Indication CALLBACK");
        PASSTHRU_MSG indication = received;
        indication.ProtocolID = profile_.msgProtocolId;
        vOnIndication(indication);
        storeReceived(indication);
        return;
    }
    // The size first: nothing below may read past the end of a short frame.
    if (received.DataSize < profile_.receiveMin() ||
        (received.DataSize > 0 && received.DataBuffer == nullptr)) {
        log(fn, kSeverityComment, "IsMsgValidRx fail 715 ulDataSize=%d", static_cast<int>(received.DataSize));
        return;
    }
    vLogReceived(received);
    PASSTHRU_MSG frame = received;
    frame.ProtocolID = profile_.msgProtocolId;
    if (vDropReceived(frame)) {
        return;
    }
    if (profile_.otherClientEcho != 0 && (frame.RxStatus & profile_.otherClientEcho) != 0) {
        log(fn, kSeverityComment, "Multi Client Tx CALLBACK");
        return;
    }
    if ((frame.RxStatus & TX_MSG_TYPE) != 0) {
        log(fn, kSeverityComment, "Tx CALLBACK");
        if (loopback_) {
            storeReceived(frame); // as it is, without filtering
        }
        return;
    }
    log(fn, kSeverityComment, "Rx CALLBACK");
    offerToRepeatSet(frame);
    if (hasFilterSet() && vIsMsgValid(frame, MsgForm::Receive) && filtersPass(frame)) {
        storeReceived(frame);
    }
    log(fn, kSeverityComment, "Rx CALLBACK End");
}

} // namespace hx::passthru
