#pragma once
// CFTISO15765_LOGICAL: ISO 15765 over fault-tolerant CAN (pins 1/9 or 3/11).
#include "hx/passthru/logical/iso15765_channel.h"

namespace hx::passthru {

class CFTISO15765_LOGICAL : public CIso15765Channel {
public:
    explicit CFTISO15765_LOGICAL(const ChannelContext& context);

protected:
    bool vBaudRateAllowed(uint32_t baudRate) const override;
    bool vOwnFamily(uint32_t protocolId) const override;
    const char* vDataLogBus(uint32_t) const override { return "FTISO15765"; }
};

} // namespace hx::passthru
