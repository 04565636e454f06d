#pragma once
// CSWISO15765_LOGICAL: ISO 15765 over single-wire CAN. The device also reports speed-mode changes
// on this channel; those reach the application as they are.
#include "hx/passthru/logical/iso15765_channel.h"

namespace hx::passthru {

class CSWISO15765_LOGICAL : public CIso15765Channel {
public:
    explicit CSWISO15765_LOGICAL(const ChannelContext& context);

protected:
    bool vBaudRateAllowed(uint32_t baudRate) const override;
    bool vOwnFamily(uint32_t protocolId) const override;
    const char* vDataLogBus(uint32_t) const override { return "SWISO15765"; }
    void vOnReceive(const PASSTHRU_MSG& msg) HX_REQUIRES(receiveGate_) override;
};

} // namespace hx::passthru
