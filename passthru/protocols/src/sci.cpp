#include "hx/passthru/protocols/config_ids.h"
#include "hx/passthru/protocols/serial_buses.h"

namespace hx::passthru {

const BusProfile& sciProfile() {
    static const BusProfile profile{
        .className = "CSCI()",
        .source = "SCI.cpp",
        .word = "SCI",
        .protocolIds = {SCI_A_ENGINE},
        .msgProtocolId = SCI_A_ENGINE,
        // The pins choose the mode: engine or transmission, SCI A or B.
        .pins = {{J1962_CONNECTOR, {7, 6}, SCI_A_ENGINE},
                 {J1962_CONNECTOR, {7, 12}, SCI_B_ENGINE},
                 {J1962_CONNECTOR, {14, 7}, SCI_A_TRANS},
                 {J1962_CONNECTOR, {15, 9}, SCI_B_TRANS}},
        .connectRates = {7812, 7813, 62500, 125000},
        .defaultRate = 7812,
        .minSize = 1,
        .maxSize = 4128,
        .txFlags = {0, SCI_MODE, SCI_TX_VOLTAGE, SCI_MODE | SCI_TX_VOLTAGE},
        .filterTxFlags = {0},
        .params = {rateParam(), rangeParam(kParamT1Max, 0xFFFF, 20), rangeParam(kParamT2Max, 0xFFFF, 100),
                   rangeParam(kParamT3Max, 0xFFFF, 50), rangeParam(kParamT4Max, 0xFFFF, 20),
                   rangeParam(kParamT5Max, 0xFFFF, 100), loopbackParam()},
        .baseIoctls = {},
        .repeatIoctls = false,
        .names = {},
        .dataLogBus = "SCI",
        .otherClientEcho = 0,
    };
    return profile;
}

CSCI::CSCI(const ChannelContext& context)
    : CByteChannel(context, sciProfile(), RateRule{.rates = sciProfile().connectRates},
                   DeviceFlagPass::Caller) {}

} // namespace hx::passthru
