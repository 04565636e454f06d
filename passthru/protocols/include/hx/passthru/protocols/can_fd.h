#pragma once
// CCAN_FD (protocol FD_CAN_PS): CAN FD frames, with a data-phase rate besides the nominal one.
//
// The data-phase rate comes with the connect as a third resource after the two pins (NumOfResources
// 3). A list of only the two pins carries no data-phase rate, and nothing past it is read: such a
// connect is refused like an unusable data-phase rate, with ERR_CHANNEL_IN_USE.
#include "hx/passthru/protocols/can_channel.h"

namespace hx::passthru {

const BusProfile& canFdProfile();

class CCAN_FD : public CCanChannel {
public:
    explicit CCAN_FD(const ChannelContext& context);

    uint32_t dataPhaseRate() const { return dataPhaseRate_; }

protected:
    uint32_t vPinCount(uint32_t numResources) const override;
    uint32_t vCheckConnectRates(uint32_t baudRate, uint32_t numResources, const uint32_t* resources) override;
    uint32_t vDeviceConnectExtra(uint32_t) const override { return dataPhaseRate_; }
    uint32_t vCheckPeriodic(const PASSTHRU_MSG& msg) override;
    uint32_t vCheckParam(const ParamRule& rule, uint32_t value) override;
    uint32_t vGetParam(const ParamRule& rule, uint32_t* value) override;
    void vStoreParam(const ParamRule& rule, uint32_t value) override;
    bool vLongSizeAllowed(uint32_t size, uint32_t flags) const override;
    const char* vFlagsFailCode() const override { return "717a"; }

private:
    uint32_t dataPhaseRate_ = 0;
};

} // namespace hx::passthru
