#pragma once
// The one list of the library's bus classes: each with its profile row and how it is made. The
// API session registers them with the channel factory; tests run their suites over the list.
#include <vector>

#include "hx/passthru/channels/channel_factory.h"
#include "hx/passthru/protocols/bus_profile.h"

namespace hx::passthru {

struct BusClass {
    const BusProfile* profile;
    ChannelCreator create;
};

const std::vector<BusClass>& busClasses();

// Registers every class of the list for each protocol ID of its row.
void registerBusClasses(CChannelFactory& factory);

} // namespace hx::passthru
