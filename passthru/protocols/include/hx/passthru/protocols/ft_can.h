#pragma once
// CFTCAN (FT_CAN_PS): fault-tolerant CAN on pins 1/9 or 3/11. Raw CAN with its own rates and
// repeat messages; everything else is the CAN family's.
#include "hx/passthru/protocols/can_channel.h"

namespace hx::passthru {

const BusProfile& ftCanProfile();

class CFTCAN : public CCanChannel {
public:
    explicit CFTCAN(const ChannelContext& context);

protected:
    uint32_t vCheckParam(const ParamRule& rule, uint32_t value) override;
};

} // namespace hx::passthru
