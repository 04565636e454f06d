#include "hx/passthru/protocols/serial_buses.h"

namespace hx::passthru {

const BusProfile& gmUartProfile() {
    static const BusProfile profile{
        .className = "CGMUART()",
        .source = "GMUART.cpp",
        .word = "GMUART",
        .protocolIds = {GM_UART_PS},
        .msgProtocolId = GM_UART_PS,
        .pins = {{J1962_CONNECTOR, {9}, GM_UART_CH1}, {J1962_CONNECTOR, {1}, GM_UART_CH1 + 1}},
        .connectRates = {4096, 8192, 9600},
        .defaultRate = 8192,
        .minSize = 1,
        .maxSize = 258,
        .txFlags = {},
        .filterTxFlags = {},
        .params = {rateParam(), loopbackParam()},
        .baseIoctls = {},
        .repeatIoctls = false,
        .names = {},
        .dataLogBus = "GMUART",
        .otherClientEcho = 0,
        .indications = START_OF_MESSAGE,
    };
    return profile;
}

CGMUART::CGMUART(const ChannelContext& context)
    : CByteChannel(context, gmUartProfile(), RateRule{.rates = gmUartProfile().connectRates},
                   DeviceFlagPass::KLine) {}

} // namespace hx::passthru
