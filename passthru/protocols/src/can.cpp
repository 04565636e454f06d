#include "hx/passthru/protocols/can.h"

#include <algorithm>

#include "hx/passthru/protocols/config_ids.h"

namespace hx::passthru {

namespace {
constexpr uint32_t kDeviceChoosesRate = 0xFFFFFFFF;
constexpr uint32_t kMaxRate = 1000000;
const std::vector<uint32_t> kSetRates = {95200, 95238, 125000, 250000, 500000};
} // namespace

const BusProfile& canProfile() {
    static const BusProfile profile{
        .className = "CCAN()",
        .source = "CAN.cpp",
        .word = "CAN",
        .protocolIds = {CAN},
        .msgProtocolId = CAN,
        .pins =
            {
                {J1962_CONNECTOR, {6, 14}, CAN},
                {J1962_CONNECTOR, {3, 11}, CAN_CH1 + 1},
                {J1962_CONNECTOR, {12, 13}, CAN_CH1 + 2},
                {J1962_CONNECTOR, {2, 10}, CAN_CH1 + 3},
                {J1962_CONNECTOR, {1, 9}, CAN_CH1 + 4},
                {HX_CONNECTOR_10003, {3, 4}, CAN},
                {HX_CONNECTOR_10003, {8, 9}, CAN_CH1 + 1},
                {HX_CONNECTOR_10003, {6, 7}, CAN_CH1 + 2},
                {HX_CONNECTOR_10003, {3, 11}, CAN_CH1 + 3},
            },
        .connectRates = {125000, 95200, 95238, 250000, 500000, kDeviceChoosesRate},
        .defaultRate = 500000,
        .minSize = 4,
        .maxSize = 12,
        .txFlags = {0, CAN_29BIT_ID},
        .filterTxFlags = {0, CAN_29BIT_ID},
        .params =
            {
                rateParam(),
                loopbackParam(),
                {.id = kParamHx805E, .get = true, .set = true, .check = ParamCheck::OneOf, .values = {0, 3}},
                {.id = kParamHxRecorder,
                 .get = false,
                 .set = true,
                 .check = ParamCheck::OneOf,
                 .values = {0, 1},
                 .recorderOnly = true},
            },
        .baseIoctls = {HX_IOCTL_10000, HX_IOCTL_10001},
        .repeatIoctls = true,
        .names = {{CAN, 1, 1}, {CAN_CH1, 12, 1}},
        .dataLogBus = "DWCAN",
        .otherClientEcho = HX_RX_OTHER_CLIENT_ECHO,
    };
    return profile;
}

CCAN::CCAN(const ChannelContext& context) : CCanChannel(context, canProfile()) {}

uint32_t CCAN::vCheckParam(const ParamRule& rule, uint32_t value) {
    if (rule.id != kParamDataRate) {
        return STATUS_NOERROR;
    }
    return checkListedRate(value, kMaxRate, kSetRates);
}

uint32_t CCAN::vGetParam(const ParamRule& rule, uint32_t* value) {
    if (rule.id == kParamDataRate && baudRate() == kDeviceChoosesRate) {
        // The device chose the rate: it says which.
        SCONFIG asked{kParamDataRate, 0};
        if (const uint32_t code = CProtocolBase::vIoctl(GET_CONFIG, &asked, nullptr)) {
            return code;
        }
        *value = asked.Value;
        return STATUS_NOERROR;
    }
    return CCanChannel::vGetParam(rule, value);
}

} // namespace hx::passthru
