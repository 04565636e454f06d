#include "hx/passthru/protocols/bus_profile.h"

#include <algorithm>

#include "hx/passthru/protocols/config_ids.h"

namespace hx::passthru {

ParamRule rateParam() {
    return {.id = kParamDataRate, .get = true, .set = true, .check = ParamCheck::Class};
}

ParamRule loopbackParam() {
    return {.id = kParamLoopback, .get = true, .set = true, .check = ParamCheck::OneOf, .values = {0, 1}};
}

ParamRule rangeParam(uint32_t id, uint32_t max, uint32_t initial, uint32_t min) {
    return {.id = id,
            .get = true,
            .set = true,
            .check = ParamCheck::Range,
            .min = min,
            .max = max,
            .initial = initial};
}

uint32_t checkListedRate(uint32_t value, uint32_t maxRate, const std::vector<uint32_t>& rates,
                         uint32_t notListed) {
    constexpr uint32_t kMinRate = 5;
    if (value < kMinRate || value > maxRate) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    return std::find(rates.begin(), rates.end(), value) != rates.end() ? STATUS_NOERROR : notListed;
}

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
