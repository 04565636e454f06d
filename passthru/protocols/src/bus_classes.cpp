#include "hx/passthru/protocols/bus_classes.h"

#include "hx/passthru/protocols/can.h"
#include "hx/passthru/protocols/can_fd.h"
#include "hx/passthru/protocols/ft_can.h"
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
        entry<CCAN>(canProfile()),
        entry<CCAN_FD>(canFdProfile()),
        entry<CSWCAN>(swCanProfile()),
        entry<CFTCAN>(ftCanProfile()),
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
