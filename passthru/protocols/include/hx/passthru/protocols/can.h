#pragma once
// CCAN (protocol CAN): raw CAN frames on the device's CAN channels.
#include <memory>

#include "hx/passthru/protocols/can_channel.h"

namespace hx::passthru {

const BusProfile& canProfile();

class CCAN : public CCanChannel {
public:
    explicit CCAN(const ChannelContext& context);

protected:
    uint32_t vCheckParam(const ParamRule& rule, uint32_t value) override;
    uint32_t vGetParam(const ParamRule& rule, uint32_t* value) override;
};

} // namespace hx::passthru
