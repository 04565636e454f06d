#include "hx/passthru/logical/iso15765_logical.h"

#include <algorithm>

namespace hx::passthru {

namespace {
constexpr uint32_t kRates[] = {125000, 95200, 95238, 250000, 500000};
} // namespace

CISO15765_LOGICAL::CISO15765_LOGICAL(const ChannelContext& context)
    : CIso15765Channel(context, {"CISO15765_LOGICAL.cpp", "ISO15765"}) {}

bool CISO15765_LOGICAL::vBaudRateAllowed(uint32_t baudRate) const {
    return std::find(std::begin(kRates), std::end(kRates), baudRate) != std::end(kRates);
}

bool CISO15765_LOGICAL::vOwnFamily(uint32_t protocolId) const {
    return protocolId == ISO15765 || protocolId == ISO15765_PS ||
           (protocolId >= ISO15765_CH1 && protocolId < ISO15765_CH1 + HX_CHANNELS_PER_FAMILY);
}

} // namespace hx::passthru
