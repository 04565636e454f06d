#include <algorithm>

#include "hx/passthru/channels/channel_log.h"
#include "hx/passthru/protocols/serial_buses.h"

namespace hx::passthru {

const BusProfile& ccdProfile() {
    static const BusProfile profile{
        .className = "CCCD()",
        .source = "CCD.cpp",
        .word = "CCD",
        .protocolIds = {HX_CCD},
        .msgProtocolId = HX_CCD,
        .pins = {},
        .connectRates = {7812, 7813},
        .defaultRate = 7812,
        .minSize = 1,
        .maxSize = 4128,
        .txFlags = {},
        .filterTxFlags = {},
        .params = {},
        .baseIoctls = {},
        .repeatIoctls = false,
        .names = {},
        .dataLogBus = "CCD",
        .otherClientEcho = 0,
    };
    return profile;
}

CCCD::CCCD(const ChannelContext& context)
    : CByteChannel(context, ccdProfile(), RateRule{.rates = ccdProfile().connectRates},
                   DeviceFlagPass::Caller) {}

uint32_t CCCD::vConnect(uint32_t, uint32_t flags, uint32_t baudRate, uint32_t connector,
                        uint32_t numResources, const uint32_t* resources, DeviceRxCallback, void*,
                        uint32_t extra) {
    const ChannelCallLog call({debugLog(), profile().source}, "vConnect()");
    // No pin test: the device answers for the protocol.
    const auto& rates = profile().connectRates;
    if (std::find(rates.begin(), rates.end(), baudRate) == rates.end()) {
        return call.returned(ERR_INVALID_BAUDRATE);
    }
    return call.returned(CProtocolBase::vConnect(HX_CCD, flags, baudRate, connector, numResources, resources,
                                                 nullptr, nullptr, extra));
}

} // namespace hx::passthru
