#include "hx/passthru/logical/iso15765_channel.h"

#include <algorithm>
#include <cstdarg>
#include <string>

#include "hx/passthru/channels/channel_log.h"
#include "hx/passthru/data_log.h"
#include "hx/passthru/debug_log.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru {

namespace {
using namespace iso15765;

constexpr uint32_t kIdBytes = 4;
constexpr uint32_t kMinSize = 5;            // identifier and one byte
constexpr uint32_t kMaxSize = 4099;         // identifier and 4095 bytes
constexpr uint32_t kClassicFrameLimit = 11; // identifier and the 7 bytes of a single frame
constexpr uint32_t kAddressKind = CAN_29BIT_ID | ISO15765_ADDR_TYPE;
constexpr uint32_t kTxFlagValues[] = {0, 0x40, 0x80, 0xC0, 0x100, 0x140, 0x180, 0x1C0};
constexpr uint8_t kMax11BitHighByte = 0x07;
constexpr uint8_t kMax29BitHighByte = 0x1F;
constexpr uint32_t kUseEcuValue = 0xFFFF;
constexpr uint32_t kMaxPeriodicSize = 11;
constexpr uint32_t kNoLogRecord = START_OF_MESSAGE | TX_INDICATION | 0x80000000;

struct Range {
    uint32_t first;
    uint32_t last;
};

// Accepted values and the value after connect of the common parameters.
struct CommonParam {
    uint32_t id;
    uint32_t initial;
    Range ranges[3];
};
constexpr CommonParam kCommonParams[] = {
    {kParamBs, 0, {{0, 255}, {1, 0}, {1, 0}}},
    {kParamStMin, 0, {{0, 255}, {1, 0}, {1, 0}}},
    {kParamBsTx, kUseEcuValue, {{0, 255}, {kUseEcuValue, kUseEcuValue}, {1, 0}}},
    {kParamStMinTx, kUseEcuValue, {{0, 255}, {0x8000, 0x80FF}, {kUseEcuValue, kUseEcuValue}}},
    {kParamWftMax, 0, {{0, 255}, {1, 0}, {1, 0}}},
    {kParamPadValue, 0, {{0, 255}, {1, 0}, {1, 0}}},
};

const CommonParam* commonParam(uint32_t id) {
    for (const CommonParam& p : kCommonParams) {
        if (p.id == id) {
            return &p;
        }
    }
    return nullptr;
}

bool inRanges(const CommonParam& p, uint32_t value) {
    return std::any_of(std::begin(p.ranges), std::end(p.ranges),
                       [&](const Range& r) { return value >= r.first && value <= r.last; });
}

uint32_t addressLength(uint32_t flags) {
    return (flags & ISO15765_ADDR_TYPE) != 0 ? kIdBytes + 1 : kIdBytes;
}

std::string hexItems(const unsigned char* bytes, uint32_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 3);
    for (uint32_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
        text += ' ';
    }
    return text;
}

// "Channel n" of the numbered device protocols, else the pin-selected text.
std::string dataLogChannel(uint32_t protocolId) {
    struct Numbered {
        uint32_t first;
        uint32_t count;
    };
    constexpr Numbered kNumbered[] = {{ISO15765_CH1, HX_CHANNELS_PER_FAMILY},
                                      {CAN_CH1, HX_CHANNELS_PER_FAMILY},
                                      {FD_ISO15765_CH1, HX_CHANNELS_PER_FAMILY},
                                      {FD_CAN_CH1, HX_CHANNELS_PER_FAMILY}};
    if (protocolId == ISO15765 || protocolId == CAN) {
        return "Channel 1";
    }
    for (const Numbered& n : kNumbered) {
        if (protocolId >= n.first && protocolId < n.first + n.count) {
            return "Channel " + std::to_string(protocolId - n.first + 1);
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "J1962 Pins 0x%04X", 0u);
    return text;
}
} // namespace

CIso15765Channel::CIso15765Channel(const ChannelContext& context, ClassNames names)
    : CProtocolBase(context), names_(names) {}

CIso15765Channel::~CIso15765Channel() {
    if (isConnected()) {
        CProtocolBase::vDisconnect(false);
    }
}

void CIso15765Channel::logLine(const char* function, uint32_t severity, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    writeDebugV(debugLog(), names_.source, function, severity, format, args);
    va_end(args);
}

uint32_t CIso15765Channel::param(uint32_t id) const {
    const auto it = params_.find(id);
    return it == params_.end() ? 0 : it->second;
}

// ---- connect -------------------------------------------------------------------------------------

uint32_t CIso15765Channel::vConnect(uint32_t protocolId, uint32_t flags, uint32_t baudRate,
                                    uint32_t connector, uint32_t numResources, const uint32_t* resources,
                                    DeviceRxCallback, void*, uint32_t extra) {
    const ChannelCallLog call({debugLog(), names_.source}, "vConnect()");
    if (!vBaudRateAllowed(baudRate)) {
        return call.returned(ERR_INVALID_BAUDRATE);
    }
    const uint32_t deviceExtra = vConnectExtra(numResources, resources, extra);
    logLine(call.function(), kSeverityComment, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
            static_cast<int>(protocolId), flags, static_cast<int>(baudRate));
    bothIds_ = (flags & CAN_ID_BOTH) != 0;
    ext29_ = (flags & CAN_29BIT_ID) != 0;
    const uint32_t status = CProtocolBase::vConnect(protocolId, flags, baudRate, connector, numResources,
                                                    resources, nullptr, nullptr, deviceExtra);
    if (status != STATUS_NOERROR) {
        return call.returned(status);
    }
    setBaudRate(baudRate);
    value805E_ = 0;
    params_.clear();
    for (const CommonParam& p : kCommonParams) {
        params_[p.id] = p.initial;
    }
    return call.returned(STATUS_NOERROR);
}

// ---- message checks ------------------------------------------------------------------------------

bool CIso15765Channel::vSizeAllowed(uint32_t dataSize, uint32_t flags) const {
    const uint32_t min = (flags & ISO15765_ADDR_TYPE) != 0 ? kMinSize + 1 : kMinSize;
    const uint32_t max = (flags & ISO15765_ADDR_TYPE) != 0 ? kMaxSize + 1 : kMaxSize;
    return dataSize >= min && dataSize <= max;
}

uint32_t CIso15765Channel::vSingleFrameLimit(const PASSTHRU_MSG&) const {
    return kClassicFrameLimit;
}

bool CIso15765Channel::widthAllowed(uint32_t flags) const {
    if (bothIds_) {
        return true;
    }
    return ((flags & CAN_29BIT_ID) != 0) == ext29_;
}

bool CIso15765Channel::isMsgValid(const PASSTHRU_MSG& msg) {
    constexpr const char* fn = "IsMsgValid()";
    if (msg.DataBuffer == nullptr || !vSizeAllowed(msg.DataSize, msg.TxFlags)) {
        logLine(fn, kSeverityComment, "IsMsgValid fail 715 ulDataSize=%d", static_cast<int>(msg.DataSize));
        return false;
    }
    if (vChecksFlagsAndIdentifier()) {
        if (std::find(std::begin(kTxFlagValues), std::end(kTxFlagValues), msg.TxFlags) ==
            std::end(kTxFlagValues)) {
            logLine(fn, kSeverityComment, "IsMsgValid fail 717 ulDataSize=%d",
                    static_cast<int>(msg.DataSize));
            return false;
        }
        const unsigned char* id = msg.DataBuffer;
        if ((msg.TxFlags & CAN_29BIT_ID) == 0 && (id[0] != 0 || id[1] != 0 || id[2] > kMax11BitHighByte)) {
            logLine(fn, kSeverityComment, "IsMsgValid fail 718 ulDataSize=%d",
                    static_cast<int>(msg.DataSize));
            return false;
        }
        if ((msg.TxFlags & CAN_29BIT_ID) != 0 && id[0] > kMax29BitHighByte) {
            logLine(fn, kSeverityComment, "IsMsgValid fail 719 ulDataSize=%d",
                    static_cast<int>(msg.DataSize));
            return false;
        }
    }
    return widthAllowed(msg.TxFlags);
}

bool CIso15765Channel::goesToRemote(const PASSTHRU_MSG& msg) const {
    const ISO15765_CHANNEL_DESCRIPTOR& fc = flowControl();
    if ((msg.TxFlags & kAddressKind) != (fc.RemoteTxFlags & kAddressKind)) {
        return false;
    }
    return std::equal(msg.DataBuffer, msg.DataBuffer + addressLength(msg.TxFlags), fc.RemoteAddress);
}

bool CIso15765Channel::fromLocal(const PASSTHRU_MSG& msg) const {
    const ISO15765_CHANNEL_DESCRIPTOR& fc = addresses_;
    if ((msg.RxStatus & kAddressKind) != (fc.LocalTxFlags & kAddressKind)) {
        return false;
    }
    return msg.DataSize >= addressLength(msg.RxStatus) &&
           std::equal(msg.DataBuffer, msg.DataBuffer + addressLength(msg.RxStatus), fc.LocalAddress);
}

// ---- write and periodic messages -----------------------------------------------------------------

uint32_t CIso15765Channel::vWriteMsgs(PASSTHRU_MSG* msgs, uint32_t* count, uint32_t timeoutMs) {
    const ChannelCallLog call({debugLog(), names_.source}, "vWriteMsgs()");
    if (count == nullptr) {
        return call.returned(ERR_NULL_PARAMETER);
    }
    const uint32_t wanted = *count;
    if (msgs != nullptr) {
        // Every message is checked before any is queued.
        for (uint32_t i = 0; i < wanted; ++i) {
            const PASSTHRU_MSG& msg = msgs[i];
            if (msg.ProtocolID != kIso15765Logical) {
                *count = 0;
                return call.returned(ERR_MSG_PROTOCOL_ID);
            }
            if (!isMsgValid(msg)) {
                *count = 0;
                return call.returned(ERR_INVALID_MSG);
            }
            if (msg.DataSize > vSingleFrameLimit(msg) && !goesToRemote(msg)) {
                *count = 0;
                return call.returned(ERR_NO_FLOW_CONTROL);
            }
        }
        // Known before the first one can be sent: its report may come at once.
        for (uint32_t i = 0; i < wanted; ++i) {
            handles_.add(msgs[i]);
        }
    }
    const uint32_t status = CProtocolBase::vWriteMsgs(msgs, count, timeoutMs);
    if (msgs != nullptr && *count < wanted) {
        handles_.dropNewest(wanted - *count);
    }
    return call.returned(status);
}

uint32_t CIso15765Channel::checkPeriodic(const PASSTHRU_MSG* msg) {
    if (msg == nullptr) {
        return STATUS_NOERROR; // the base answers for a missing message
    }
    if (msg->ProtocolID != kIso15765Logical) {
        return ERR_MSG_PROTOCOL_ID;
    }
    if (msg->DataSize > kMaxPeriodicSize || !isMsgValid(*msg)) {
        return ERR_INVALID_MSG;
    }
    return STATUS_NOERROR;
}

uint32_t CIso15765Channel::vStartPeriodicMsg(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs) {
    if (const uint32_t code = checkPeriodic(msg)) {
        return code;
    }
    return CProtocolBase::vStartPeriodicMsg(msg, msgId, intervalMs);
}

uint32_t CIso15765Channel::vStartPeriodicMsg(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs,
                                             uint32_t channelId) {
    if (const uint32_t code = checkPeriodic(msg)) {
        return code;
    }
    return CProtocolBase::vStartPeriodicMsg(msg, msgId, intervalMs, channelId);
}

uint32_t CIso15765Channel::vStopPeriodicMsg(uint32_t msgId, uint32_t, uint32_t channelId) {
    return CProtocolBase::vStopPeriodicMsg(msgId, kIso15765Logical, channelId);
}

uint32_t CIso15765Channel::vStartMsgFilter(uint32_t, const PASSTHRU_MSG*, const PASSTHRU_MSG*,
                                           const PASSTHRU_MSG*, uint32_t*) {
    // The channel's one filter is the flow-control pair its logical channel list keeps.
    return ERR_NOT_SUPPORTED;
}

uint32_t CIso15765Channel::vLogicalChannelFlowControl(const ISO15765_CHANNEL_DESCRIPTOR* descriptor) {
    const uint32_t status = CProtocolBase::vLogicalChannelFlowControl(descriptor);
    if (status == STATUS_NOERROR) {
        platform::MutexLock gate(receiveGate_);
        addresses_ = *descriptor;
    }
    return status;
}

// ---- ioctls and parameters -----------------------------------------------------------------------

uint32_t CIso15765Channel::vIoctl(uint32_t ioctlId, void* input, void* output) {
    const ChannelCallLog call({debugLog(), names_.source}, "vIoctl()");
    logLine(call.function(), kSeverityComment, "enumIoctlID=%d", static_cast<int>(ioctlId));
    uint32_t status = ERR_NOT_SUPPORTED;
    switch (ioctlId) {
    case GET_CONFIG:
        status = getConfig(input);
        break;
    case SET_CONFIG:
        status = setConfig(input);
        break;
    case CLEAR_TX_QUEUE:
        clearTransmitQueue();
        status = STATUS_NOERROR;
        break;
    case CLEAR_RX_QUEUE:
        clearReceiveQueue();
        status = STATUS_NOERROR;
        break;
    case CLEAR_PERIODIC_MSGS:
        clearPeriodicSet();
        status = STATUS_NOERROR;
        break;
    case CLEAR_MSG_FILTERS:
        destroyFilterSet();
        status = STATUS_NOERROR;
        break;
    case START_REPEAT_MESSAGE:
        status = startRepeat(input, output);
        break;
    case QUERY_REPEAT_MESSAGE:
    case STOP_REPEAT_MESSAGE:
        status = CProtocolBase::vIoctl(ioctlId, input, output);
        break;
    case HX_IOCTL_LOGICAL_SET_CONFIG:
        status = parentConfig(input);
        break;
    default:
        break;
    }
    const uint32_t code = call.returned(status);
    logLine(call.function(), kSeverityComment, "End");
    return code;
}

uint32_t CIso15765Channel::startRepeat(void* input, void* output) {
    if (input != nullptr) {
        const auto* setup = static_cast<const REPEAT_MSG_SETUP*>(input);
        for (const PASSTHRU_MSG& m : setup->RepeatMsgData) {
            if (!isMsgValid(m)) {
                return ERR_INVALID_MSG;
            }
        }
    }
    return CProtocolBase::vIoctl(START_REPEAT_MESSAGE, input, output);
}

bool CIso15765Channel::listUsable(const void* input, uint32_t* status) const {
    const auto* list = static_cast<const SCONFIG_LIST*>(input);
    if (list == nullptr) {
        *status = ERR_NULL_PARAMETER;
        return false;
    }
    if (list->NumOfParams == 0) {
        setLastErrorText("%s : Invalid NumOfParams value", names_.word);
        *status = ERR_FAILED;
        return false;
    }
    if (list->ConfigPtr == nullptr) {
        *status = ERR_NULL_PARAMETER;
        return false;
    }
    return true;
}

uint32_t CIso15765Channel::forward(const SCONFIG& pair) {
    // The device takes one pair per request.
    SCONFIG one = pair;
    return CProtocolBase::vIoctl(SET_CONFIG, &one, nullptr);
}

bool CIso15765Channel::vGetOwnParam(uint32_t, uint32_t*, uint32_t*) const {
    return false;
}

bool CIso15765Channel::vSetOwnParam(uint32_t, uint32_t, uint32_t*) {
    return false;
}

bool CIso15765Channel::vTakeParentParam(const SCONFIG&, uint32_t*) {
    return false;
}

uint32_t CIso15765Channel::getConfig(void* input) {
    uint32_t status = STATUS_NOERROR;
    if (!listUsable(input, &status)) {
        return status;
    }
    auto* list = static_cast<SCONFIG_LIST*>(input);
    for (uint32_t i = 0; i < list->NumOfParams; ++i) {
        SCONFIG& pair = list->ConfigPtr[i];
        if (vGetOwnParam(pair.Parameter, &pair.Value, &status)) {
            if (status != STATUS_NOERROR) {
                return status;
            }
            continue;
        }
        if (commonParam(pair.Parameter) == nullptr) {
            return ERR_NOT_SUPPORTED;
        }
        pair.Value = param(pair.Parameter);
    }
    return STATUS_NOERROR;
}

uint32_t CIso15765Channel::setConfig(void* input) {
    uint32_t status = STATUS_NOERROR;
    if (!listUsable(input, &status)) {
        return status;
    }
    auto* list = static_cast<SCONFIG_LIST*>(input);
    // Pairs in order; the first failure ends the call and the pairs before it stay applied.
    for (uint32_t i = 0; i < list->NumOfParams; ++i) {
        const SCONFIG& pair = list->ConfigPtr[i];
        logLine("vIoctl()", kSeverityComment, "Parameter is 0x%02X", pair.Parameter);
        logLine("vIoctl()", kSeverityComment, "Value is 0x%08X", pair.Value);
        if (!vSetOwnParam(pair.Parameter, pair.Value, &status)) {
            const CommonParam* rule = commonParam(pair.Parameter);
            if (rule == nullptr) {
                return ERR_NOT_SUPPORTED;
            }
            if (!inRanges(*rule, pair.Value)) {
                return ERR_INVALID_IOCTL_VALUE;
            }
            params_[pair.Parameter] = pair.Value;
        } else if (status != STATUS_NOERROR) {
            return status;
        }
        if (const uint32_t code = forward(pair)) {
            return code;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CIso15765Channel::parentConfig(void* input) {
    uint32_t status = STATUS_NOERROR;
    if (!listUsable(input, &status)) {
        return status;
    }
    const auto* list = static_cast<const SCONFIG_LIST*>(input);
    for (uint32_t i = 0; i < list->NumOfParams; ++i) {
        const SCONFIG& pair = list->ConfigPtr[i];
        logLine("vIoctl()", kSeverityComment, "Parameter is 0x%02X", pair.Parameter);
        logLine("vIoctl()", kSeverityComment, "Value is 0x%08X", pair.Value);
        if (pair.Parameter == kParamLoopback) {
            if (pair.Value > 1) {
                return ERR_INVALID_IOCTL_VALUE;
            }
            loopback_ = pair.Value == 1;
        } else if (pair.Parameter == kParam805E) {
            if (pair.Value != 0 && pair.Value != 3) {
                return ERR_INVALID_IOCTL_VALUE;
            }
            value805E_ = pair.Value;
        } else if (!vTakeParentParam(pair, &status)) {
            continue; // not a parameter of this channel
        } else if (status != STATUS_NOERROR) {
            return status;
        }
        if (const uint32_t code = forward(pair)) {
            return code;
        }
    }
    return STATUS_NOERROR;
}

// ---- receive -------------------------------------------------------------------------------------

void CIso15765Channel::vLogReceived(const PASSTHRU_MSG& msg) {
    DataLog* dataLog = context().dataLog;
    if (dataLog == nullptr || !dataLog->isOpen() || (msg.RxStatus & kNoLogRecord) != 0 ||
        msg.DataSize < kIdBytes || msg.DataBuffer == nullptr) {
        return;
    }
    const bool wide = (msg.RxStatus & CAN_29BIT_ID) != 0;
    const std::string id = wide ? hexItems(msg.DataBuffer, kIdBytes) : hexItems(msg.DataBuffer + 2, 2);
    const char* bus =
        vOwnFamily(msg.ProtocolID) ? vDataLogBus(msg.ProtocolID)
        : (msg.ProtocolID >= FD_CAN_CH1 && msg.ProtocolID < FD_CAN_CH1 + HX_CHANNELS_PER_FAMILY) ||
                msg.ProtocolID == FD_CAN_PS
            ? "DWCAN_FD"
            : "DWCAN";
    dataLog->writeRecord(dataLogChannel(msg.ProtocolID), bus,
                         (msg.RxStatus & TX_MSG_TYPE) != 0 ? kDataLogTx : kDataLogRx, msg.Timestamp, id,
                         hexItems(msg.DataBuffer + kIdBytes, msg.DataSize - kIdBytes));
}

void CIso15765Channel::vOnReceive(const PASSTHRU_MSG& received) {
    constexpr const char* fn = "OnISO15765RxMessage()";
    if (received.DataSize > 0 && received.DataBuffer == nullptr) {
        return;
    }
    vLogReceived(received);
    if (!widthAllowed(received.RxStatus)) {
        return;
    }
    if (!vOwnFamily(received.ProtocolID)) {
        return; // a raw frame: the CAN channel reports those
    }
    PASSTHRU_MSG msg = received;
    msg.ProtocolID = kIso15765Logical;
    if ((msg.RxStatus & (TX_MSG_TYPE | TX_INDICATION)) != 0) {
        onTransmitReport(msg);
        return;
    }
    logLine(fn, kSeverityComment, "Rx CALLBACK");
    offerToRepeatSet(msg);
    // A first frame is announced with the address alone; a whole message carries data as well.
    const bool start = (msg.RxStatus & START_OF_MESSAGE) != 0;
    const bool sized =
        start ? msg.DataSize == addressLength(msg.RxStatus) : vSizeAllowed(msg.DataSize, msg.RxStatus);
    if (sized && fromLocal(msg)) {
        storeReceived(msg);
    }
}

void CIso15765Channel::onTransmitReport(const PASSTHRU_MSG& report) {
    constexpr const char* fn = "OnISO15765RxMessage()";
    logLine(fn, kSeverityComment, "Tx Done CALLBACK");
    const std::optional<uint32_t> handle = handles_.take(report);
    const uint32_t flags = report.RxStatus & ~(TX_MSG_TYPE | TX_INDICATION);
    if (handle) {
        PASSTHRU_MSG indication = report;
        indication.RxStatus = flags | TX_INDICATION;
        indication.DataSize = 0;
        indication.ExtraDataIndex = 0;
        indication.MsgHandle = *handle;
        logLine(fn, kSeverityComment, "pstPassThruMsg->ulTxFlags 0x%X", indication.TxFlags);
        logLine(fn, kSeverityComment, "pstPassThruMsg->ulDataSize 0x%X", indication.DataSize);
        storeReceived(indication);
    }
    logLine(fn, kSeverityComment, "Tx CALLBACK");
    if (loopback_) {
        PASSTHRU_MSG echo = report;
        echo.RxStatus = flags | TX_MSG_TYPE;
        echo.ExtraDataIndex = report.DataSize;
        echo.MsgHandle = handle.value_or(report.MsgHandle);
        storeReceived(echo);
    }
}

} // namespace hx::passthru
