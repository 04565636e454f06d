#include "hx/passthru/protocols/ft_can.h"

#include <algorithm>

#include "hx/passthru/protocols/config_ids.h"

namespace hx::passthru {

namespace {
constexpr uint32_t kMaxRate = 1000000;
} // namespace

const BusProfile& ftCanProfile() {
    static const BusProfile profile{
        .className = "CFTCAN()",
        .source = "FTCAN.cpp",
        .word = "FT_CAN",
        .protocolIds = {FT_CAN_PS},
        .msgProtocolId = FT_CAN_PS,
        .pins =
            {
                {J1962_CONNECTOR, {1, 9}, FT_CAN_CH1},
                {J1962_CONNECTOR, {3, 11}, FT_CAN_CH1 + 1},
            },
        .connectRates = {50000, 100000, 125000},
        .defaultRate = 125000,
        .minSize = 4,
        .maxSize = 12,
        .txFlags = {0, CAN_29BIT_ID},
        .filterTxFlags = {0, CAN_29BIT_ID},
        .params =
            {
                rateParam(),
                loopbackParam(),
            },
        .baseIoctls = {},
        .repeatIoctls = true,
        .names = {{FT_CAN_CH1, 2, 1}},
        .dataLogBus = "FTCAN",
        .otherClientEcho = 0,
    };
    return profile;
}

CFTCAN::CFTCAN(const ChannelContext& context) : CCanChannel(context, ftCanProfile()) {}

uint32_t CFTCAN::vCheckParam(const ParamRule& rule, uint32_t value) {
    if (rule.id != kParamDataRate) {
        return STATUS_NOERROR;
    }
    return checkListedRate(value, kMaxRate, profile().connectRates);
}

} // namespace hx::passthru
