#include "hx/passthru/protocols/serial_buses.h"

namespace hx::passthru {

const BusProfile& j1708Profile() {
    static const BusProfile profile{
        .className = "CJ1708()",
        .source = "J1708.cpp",
        .word = "J1708",
        .protocolIds = {J1708_PS},
        .msgProtocolId = J1708_PS,
        .pins = {{HX_CONNECTOR_10003, {6, 7}, J1708_CH1}, {HX_CONNECTOR_10004, {1, 2}, J1708_CH1}},
        .connectRates = {9600},
        .defaultRate = 9600,
        .minSize = 1,
        .maxSize = 4095,
        .txFlags = {},
        .filterTxFlags = {},
        .params = {rateParam(), loopbackParam()},
        .baseIoctls = {},
        .repeatIoctls = false,
        .names = {{J1708_CH1, 1, 1}},
        .dataLogBus = "J1708",
        .otherClientEcho = 0,
        .indications = START_OF_MESSAGE,
    };
    return profile;
}

CJ1708::CJ1708(const ChannelContext& context)
    : CByteChannel(context, j1708Profile(), RateRule{.rates = j1708Profile().connectRates},
                   DeviceFlagPass::KLine) {}

} // namespace hx::passthru
