#include "hx/passthru/logical/ft_iso15765_logical.h"

#include <algorithm>

namespace hx::passthru {

namespace {
constexpr uint32_t kRates[] = {50000, 100000, 125000};
} // namespace

// The shared receive path already offers a frame to the repeat set before its own checks.
CFTISO15765_LOGICAL::CFTISO15765_LOGICAL(const ChannelContext& context)
    : CIso15765Channel(context, {"CFTISO15765_LOGICAL.cpp", "FT_ISO15765"}) {}

bool CFTISO15765_LOGICAL::vBaudRateAllowed(uint32_t baudRate) const {
    return std::find(std::begin(kRates), std::end(kRates), baudRate) != std::end(kRates);
}

bool CFTISO15765_LOGICAL::vOwnFamily(uint32_t protocolId) const {
    return protocolId == FT_ISO15765_PS ||
           (protocolId >= FT_ISO15765_CH1 && protocolId < FT_ISO15765_CH1 + HX_CHANNELS_PER_FAMILY);
}

} // namespace hx::passthru
