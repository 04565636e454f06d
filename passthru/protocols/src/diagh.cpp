#include "hx/passthru/protocols/config_ids.h"
#include "hx/passthru/protocols/serial_buses.h"

namespace hx::passthru {

const BusProfile& diagHProfile() {
    static const BusProfile profile{
        .className = "CDIAGH()",
        .source = "DIAGH.cpp",
        .word = "DIAGH",
        .protocolIds = {HONDA_DIAGH_PS},
        .msgProtocolId = HONDA_DIAGH_PS,
        .pins = {{J1962_CONNECTOR, {1}, HONDA_DIAGH_CH1}, {J1962_CONNECTOR, {14}, HONDA_DIAGH_CH1 + 1}},
        .connectRates = {9600, 10400},
        .defaultRate = 9600,
        .minSize = 3,
        .maxSize = 255,
        .txFlags = {},
        .filterTxFlags = {},
        .params = {rateParam(), rangeParam(kParamP1Max, 0xFFFF, 40, 1), rangeParam(kParamP3Min, 0xFFFF, 110),
                   rangeParam(kParamP4Min, 0xFFFF, 10), loopbackParam()},
        .baseIoctls = {},
        .repeatIoctls = true,
        .names = {},
        .dataLogBus = "DIAGH",
        .otherClientEcho = 0,
        .rxMinSize = 1,
    };
    return profile;
}

// DATA_RATE knows only the two rates: anything else is a rate the bus cannot run.
CDIAGH::CDIAGH(const ChannelContext& context)
    : CByteChannel(context, diagHProfile(),
                   RateRule{.rates = diagHProfile().connectRates,
                            .rangeFirst = false,
                            .notInList = ERR_INVALID_BAUDRATE},
                   DeviceFlagPass::NoChecksumOnly) {}

} // namespace hx::passthru
