#pragma once
// CISO15765_FD_LOGICAL: ISO 15765 over CAN FD, opened by a logical connect over a CAN FD channel.
// Beyond the classic class: CAN FD frames (larger single frames and messages), the data-phase rate
// taken from the physical channel, and the transmit data length (0x805D).
#include "hx/passthru/logical/iso15765_channel.h"

namespace hx::passthru {

class CISO15765_FD_LOGICAL : public CIso15765Channel {
public:
    explicit CISO15765_FD_LOGICAL(const ChannelContext& context);

    uint32_t dataPhaseRate() const { return dataPhaseRate_; }

protected:
    bool vBaudRateAllowed(uint32_t baudRate) const override;
    // The data-phase rate: the third resource when the pins came with it, else the extra value.
    uint32_t vConnectExtra(uint32_t numResources, const uint32_t* resources, uint32_t extra) override;
    bool vOwnFamily(uint32_t protocolId) const override;
    bool vSizeAllowed(uint32_t dataSize, uint32_t flags) const override;
    bool vChecksFlagsAndIdentifier() const override { return false; }
    uint32_t vSingleFrameLimit(const PASSTHRU_MSG& msg) const override;
    bool vGetOwnParam(uint32_t id, uint32_t* value, uint32_t* status) const override;
    bool vSetOwnParam(uint32_t id, uint32_t value, uint32_t* status) override;
    bool vTakeParentParam(const SCONFIG& pair, uint32_t* status) override;
    const char* vDataLogBus(uint32_t) const override { return "DWISO15765_FD"; }

private:
    uint32_t dataPhaseRate_ = 0;
    uint32_t txDataLength_ = 64;
};

} // namespace hx::passthru
