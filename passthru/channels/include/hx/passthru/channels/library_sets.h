#pragma once
// The library's own filter, periodic and repeat sets, as the channel base creates them.
#include "hx/passthru/channels/channel_sets.h"

namespace hx::passthru {

// Factories of CFilterMsg, CPeriodicMsg and CRepeatMsg; the logical-channel list is left to the
// caller. A set that cannot be made (memory, a thread) is reported as null.
ChannelSetFactories librarySetFactories();

} // namespace hx::passthru
