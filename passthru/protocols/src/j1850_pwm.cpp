#include "hx/passthru/debug_log.h"
#include "hx/passthru/protocols/config_ids.h"
#include "hx/passthru/protocols/j1850.h"

namespace hx::passthru {

namespace {
constexpr uint32_t kMinSize = 3;
constexpr uint32_t kMaxSize = 10;
constexpr uint32_t kSourceByte = 2;
} // namespace

const BusProfile& j1850PwmProfile() {
    static const BusProfile profile{
        .className = "CJ1850PWM()",
        .source = "J1850PWM.cpp",
        .word = "J1850PWM",
        .protocolIds = {J1850PWM},
        .msgProtocolId = J1850PWM,
        .pins = {{J1962_CONNECTOR, {2, 10}, J1850PWM}},
        .connectRates = {41600, 41666, 83300, 83333},
        .defaultRate = 41600,
        .minSize = kMinSize,
        .maxSize = kMaxSize,
        .txFlags = {0},
        .filterTxFlags = {0},
        .params = {rateParam(),
                   {.id = kParamNodeAddress, .get = true, .set = true, .keep = 0xFF, .initial = 0xF0},
                   rangeParam(kParamNetworkLine, 2, 0),
                   loopbackParam()},
        .baseIoctls = {CLEAR_FUNCT_MSG_LOOKUP_TABLE, ADD_TO_FUNCT_MSG_LOOKUP_TABLE,
                       DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE},
        .repeatIoctls = false,
        .names = {},
        .dataLogBus = "J1850PWM",
        .otherClientEcho = 0,
    };
    return profile;
}

CJ1850PWM::CJ1850PWM(const ChannelContext& context)
    : CByteChannel(context, j1850PwmProfile(), RateRule{.rates = j1850PwmProfile().connectRates},
                   DeviceFlagPass::Caller) {}

void CJ1850PWM::vConnected(uint32_t flags) {
    CByteChannel::vConnected(flags);
    nodeAddressSets_ = 0;
}

bool CJ1850PWM::vIsMsgValid(const PASSTHRU_MSG& msg, MsgForm form) {
    if (form == MsgForm::Relaxed && msg.DataSize > kMaxSize) {
        return false;
    }
    if (!CByteChannel::vIsMsgValid(msg, form)) {
        return false;
    }
    // What this node sends carries its own address as the source.
    return form != MsgForm::Strict ||
           (msg.DataBuffer != nullptr && msg.DataBuffer[kSourceByte] == nodeAddress_);
}

uint32_t CJ1850PWM::vStartMsgFilter(uint32_t type, const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                                    const PASSTHRU_MSG* flowControl, uint32_t* filterId) {
    // The pattern's size is tested before its protocol.
    if (pattern != nullptr && (pattern->DataSize < 1 || pattern->DataSize > kMaxSize)) {
        return ERR_INVALID_MSG;
    }
    return CByteChannel::vStartMsgFilter(type, mask, pattern, flowControl, filterId);
}

uint32_t CJ1850PWM::vIoctl(uint32_t ioctlId, void* input, void* output) {
    if ((ioctlId == ADD_TO_FUNCT_MSG_LOOKUP_TABLE || ioctlId == DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE) &&
        input == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    return CByteChannel::vIoctl(ioctlId, input, output);
}

uint32_t CJ1850PWM::vGetParam(const ParamRule& rule, uint32_t* value) {
    if (rule.id == kParamNodeAddress) {
        *value = nodeAddress_;
    } else if (rule.id == kParamNetworkLine) {
        *value = networkLine_;
    } else {
        return CByteChannel::vGetParam(rule, value);
    }
    return STATUS_NOERROR;
}

void CJ1850PWM::vStoreParam(const ParamRule& rule, uint32_t value) {
    if (rule.id == kParamNodeAddress) {
        nodeAddress_ = static_cast<uint8_t>(value);
        ++nodeAddressSets_;
        log("SetConfig()", kSeverityComment, "m_iSetNODE_ADDRESScount = %i",
            static_cast<int>(nodeAddressSets_));
    } else if (rule.id == kParamNetworkLine) {
        networkLine_ = value;
    } else {
        CByteChannel::vStoreParam(rule, value);
    }
}

bool CJ1850PWM::vForwardParam(const ParamRule& rule, uint32_t value) {
    if (rule.id == kParamNodeAddress && nodeAddressSets_ != 1) {
        // The device takes the node address once per connect; the host copy still changed.
        log("SetConfig()", kSeverityComment, " been here before, ignore  set NODE_ADDRESS");
        return false;
    }
    return CByteChannel::vForwardParam(rule, value);
}

} // namespace hx::passthru
