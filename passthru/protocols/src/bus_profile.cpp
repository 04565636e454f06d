#include "hx/passthru/protocols/bus_profile.h"

#include <algorithm>

namespace hx::passthru {

const ParamRule* BusProfile::param(uint32_t id) const {
    const auto it =
        std::find_if(params.begin(), params.end(), [&](const ParamRule& p) { return p.id == id; });
    return it == params.end() ? nullptr : &*it;
}

const PinRoute* BusProfile::route(uint32_t connector, uint32_t count, const uint32_t* list,
                                  uint32_t flags) const {
    for (const PinRoute& r : pins) {
        if (r.connector == connector && r.pins.size() == count && list != nullptr &&
            (flags & r.flagMask) == r.flagValue && std::equal(r.pins.begin(), r.pins.end(), list)) {
            return &r;
        }
    }
    return nullptr;
}

std::string BusProfile::channelName(uint32_t deviceProtocol) const {
    for (const ChannelNames& n : names) {
        if (deviceProtocol >= n.firstDeviceProtocol && deviceProtocol < n.firstDeviceProtocol + n.count) {
            return "Channel " + std::to_string(n.firstNumber + (deviceProtocol - n.firstDeviceProtocol));
        }
    }
    return {};
}

} // namespace hx::passthru
