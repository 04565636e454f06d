#pragma once
// CISO15765_LOGICAL: ISO 15765 over classic CAN, opened by a logical connect over a CAN channel.
#include "hx/passthru/logical/iso15765_channel.h"

namespace hx::passthru {

class CISO15765_LOGICAL : public CIso15765Channel {
public:
    explicit CISO15765_LOGICAL(const ChannelContext& context);

protected:
    bool vBaudRateAllowed(uint32_t baudRate) const override;
    bool vOwnFamily(uint32_t protocolId) const override;
    const char* vDataLogBus(uint32_t) const override { return "DWISO15765"; }
};

} // namespace hx::passthru
