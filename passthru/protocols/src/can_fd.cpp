#include "hx/passthru/protocols/can_fd.h"

#include <algorithm>

#include "hx/passthru/protocols/config_ids.h"

namespace hx::passthru {

namespace {
constexpr uint32_t kPins = 2;
constexpr uint32_t kPinsAndDataPhaseRate = 3;
constexpr uint32_t kMinRate = 5;
constexpr uint32_t kMaxNominalRate = 1000000;
constexpr uint32_t kMaxDataPhaseRate = 5000000;
constexpr uint32_t kMaxPeriodicSize = 12;
const std::vector<uint32_t> kNominalRates = {125000, 250000, 500000, 1000000};
const std::vector<uint32_t> kDataPhaseRates = {125000, 250000, 500000, 1000000, 2000000, 4000000, 5000000};
// 4 identifier bytes and 12, 16, 20, 24, 32, 48 or 64 data bytes.
const std::vector<uint32_t> kFdSizes = {16, 20, 24, 28, 36, 52, 68};

bool in(const std::vector<uint32_t>& values, uint32_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}
} // namespace

const BusProfile& canFdProfile() {
    static const BusProfile profile{
        .className = "CCAN_FD()",
        .source = "CAN_FD.cpp",
        .word = "CAN_FD",
        .protocolIds = {FD_CAN_PS},
        .msgProtocolId = FD_CAN_PS,
        .pins =
            {
                {J1962_CONNECTOR, {6, 14}, FD_CAN_CH1},
                {J1962_CONNECTOR, {12, 13}, FD_CAN_CH1 + 1},
                {J1962_CONNECTOR, {1, 9}, FD_CAN_CH1 + 2},
            },
        .connectRates = kNominalRates,
        .defaultRate = 500000,
        .minSize = 4,
        .maxSize = 12,
        .txFlags = {0, CAN_29BIT_ID, CAN_FD_BRS, CAN_FD_BRS | CAN_29BIT_ID, CAN_FD_FORMAT,
                    CAN_FD_FORMAT | CAN_29BIT_ID, CAN_FD_FORMAT | CAN_FD_BRS,
                    CAN_FD_FORMAT | CAN_FD_BRS | CAN_29BIT_ID},
        .filterTxFlags = {0, CAN_29BIT_ID},
        .params =
            {
                rateParam(),
                loopbackParam(),
                {.id = kParamHx805E, .get = true, .set = true, .check = ParamCheck::OneOf, .values = {0, 3}},
                {.id = kParamFdDataPhaseRate, .get = true, .set = true, .check = ParamCheck::Class},
                {.id = kParamHxTiming2B, .get = false, .set = true, .forwarded = false},
                {.id = kParamHx805D, .get = false, .set = true, .check = ParamCheck::Refused},
                {.id = kParamAliasDataPhaseRate,
                 .get = false,
                 .set = true,
                 .rewriteTo = kParamFdDataPhaseRate},
                {.id = kParamAlias805D, .get = false, .set = true, .rewriteTo = kParamHx805D},
                {.id = kParamAlias805E, .get = false, .set = true, .rewriteTo = kParamHx805E},
                {.id = kParamAlias2B, .get = false, .set = true, .rewriteTo = kParamHxTiming2B},
            },
        .baseIoctls = {HX_IOCTL_10000, HX_IOCTL_10001},
        .repeatIoctls = true,
        .names = {{FD_CAN_CH1, 12, 1}},
        .dataLogBus = "DWCAN_FD",
        .otherClientEcho = 0,
    };
    return profile;
}

CCAN_FD::CCAN_FD(const ChannelContext& context) : CCanChannel(context, canFdProfile()) {}

uint32_t CCAN_FD::vPinCount(uint32_t numResources) const {
    return numResources == kPinsAndDataPhaseRate ? kPins : numResources;
}

uint32_t CCAN_FD::vCheckConnectRates(uint32_t baudRate, uint32_t numResources, const uint32_t* resources) {
    if (!in(kNominalRates, baudRate)) {
        return ERR_INVALID_BAUDRATE;
    }
    if (numResources != kPinsAndDataPhaseRate) {
        return ERR_CHANNEL_IN_USE; // no data-phase rate given
    }
    const uint32_t dataPhase = resources[kPins];
    if (!in(kDataPhaseRates, dataPhase) || dataPhase < baudRate) {
        return ERR_CHANNEL_IN_USE;
    }
    dataPhaseRate_ = dataPhase;
    return STATUS_NOERROR;
}

uint32_t CCAN_FD::vCheckPeriodic(const PASSTHRU_MSG& msg) {
    return msg.DataSize > kMaxPeriodicSize ? ERR_INVALID_MSG : STATUS_NOERROR;
}

bool CCAN_FD::vLongSizeAllowed(uint32_t size, uint32_t flags) const {
    return (flags & CAN_FD_FORMAT) != 0 && in(kFdSizes, size);
}

uint32_t CCAN_FD::vCheckParam(const ParamRule& rule, uint32_t value) {
    if (rule.id == kParamDataRate) {
        if (value < kMinRate || value > kMaxNominalRate) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        return in(kNominalRates, value) && value <= dataPhaseRate_ ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
    }
    if (rule.id == kParamFdDataPhaseRate) {
        if (value < kMinRate || value > kMaxDataPhaseRate || !in(kDataPhaseRates, value)) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        return value < baudRate() ? ERR_NOT_SUPPORTED : STATUS_NOERROR;
    }
    return STATUS_NOERROR;
}

uint32_t CCAN_FD::vGetParam(const ParamRule& rule, uint32_t* value) {
    if (rule.id == kParamFdDataPhaseRate) {
        *value = dataPhaseRate_;
        return STATUS_NOERROR;
    }
    return CCanChannel::vGetParam(rule, value);
}

void CCAN_FD::vStoreParam(const ParamRule& rule, uint32_t value) {
    if (rule.id == kParamFdDataPhaseRate) {
        dataPhaseRate_ = value;
        return;
    }
    CCanChannel::vStoreParam(rule, value);
}

} // namespace hx::passthru
