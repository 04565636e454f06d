#include "hx/passthru/protocols/bus_classes.h"

#include "hx/passthru/protocols/can.h"
#include "hx/passthru/protocols/can_fd.h"
#include "hx/passthru/protocols/ft_can.h"
#include "hx/passthru/protocols/j1850.h"
#include "hx/passthru/protocols/kline.h"
#include "hx/passthru/protocols/serial_buses.h"
#include "hx/passthru/protocols/sw_can.h"

namespace hx::passthru {

namespace {
template <class Channel> BusClass entry(const BusProfile& profile) {
    return BusClass{&profile, [](const ChannelContext& context, uint32_t) -> std::unique_ptr<CProtocolBase> {
                        return std::make_unique<Channel>(context);
                    }};
}
} // namespace

const std::vector<BusClass>& busClasses() {
    static const std::vector<BusClass> classes = {
        entry<CCAN>(canProfile()),           entry<CCAN_FD>(canFdProfile()),
        entry<CJ1850VPW>(j1850VpwProfile()), entry<CJ1850PWM>(j1850PwmProfile()),
        entry<CISO9141>(iso9141Profile()),   entry<CISO14230>(iso14230Profile()),
        entry<CSCI>(sciProfile()),           entry<CGMUART>(gmUartProfile()),
        entry<CJ2818>(j2818Profile()),       entry<CDIAGH>(diagHProfile()),
        entry<CJ1708>(j1708Profile()),       entry<CCCD>(ccdProfile()),
        entry<CSWCAN>(swCanProfile()),       entry<CFTCAN>(ftCanProfile()),
    };
    return classes;
}

void registerBusClasses(CChannelFactory& factory) {
    for (const BusClass& c : busClasses()) {
        for (uint32_t id : c.profile->protocolIds) {
            factory.registerPhysical(id, c.create);
        }
    }
}

} // namespace hx::passthru
