#include "hx/passthru/protocols/config_ids.h"
#include "hx/passthru/protocols/serial_buses.h"

namespace hx::passthru {

namespace {
std::vector<ParamRule> params() {
    // UEB_T0_MIN to UEB_T9_MIN in order, with their defaults.
    constexpr uint32_t kTimingDefaults[] = {10, 400, 200, 200, 1, 1000, 200, 1, 80, 1};
    std::vector<ParamRule> rows = {rateParam(), rangeParam(kParamParity, 2, 0),
                                   rangeParam(kParamFiveBaudMod, 0xFFFF, 0)};
    for (uint32_t i = 0; i <= kParamUebT9Min - kParamUebT0Min; ++i) {
        rows.push_back(rangeParam(kParamUebT0Min + i, 0xFFFF, kTimingDefaults[i]));
    }
    return rows;
}
} // namespace

const BusProfile& j2818Profile() {
    static const BusProfile profile{
        .className = "CJ2818()",
        .source = "J2818.cpp",
        .word = "J2818",
        .protocolIds = {UART_ECHO_BYTE_PS},
        .msgProtocolId = UART_ECHO_BYTE_PS,
        .pins = {{J1962_CONNECTOR, {7}, ECHO_BYTE_CH1}},
        .connectRates = {9600, 10400},
        .defaultRate = 10400,
        .minSize = 4,
        .maxSize = 256,
        .txFlags = {},
        .filterTxFlags = {},
        .params = params(),
        .baseIoctls = {FIVE_BAUD_INIT},
        .repeatIoctls = true,
        .names = {},
        .dataLogBus = "J2818",
        .otherClientEcho = 0,
        .rxMinSize = 3,
        .oneMessagePerWrite = true,
        .periodicRefused = true,
    };
    return profile;
}

CJ2818::CJ2818(const ChannelContext& context)
    : CByteChannel(context, j2818Profile(),
                   RateRule{.rates = j2818Profile().connectRates, .notInList = ERR_INVALID_BAUDRATE},
                   DeviceFlagPass::KLine) {}

uint32_t CJ2818::vIoctl(uint32_t ioctlId, void* input, void* output) {
    if (ioctlId == FIVE_BAUD_INIT) {
        if (const uint32_t code = checkFiveBaudInit(input, output)) {
            return code;
        }
    }
    return CByteChannel::vIoctl(ioctlId, input, output);
}

} // namespace hx::passthru
