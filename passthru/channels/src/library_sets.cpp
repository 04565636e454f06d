#include "hx/passthru/channels/library_sets.h"

#include <new>
#include <system_error>

#include "hx/passthru/channels/filter_msg.h"
#include "hx/passthru/channels/periodic_msg.h"
#include "hx/passthru/channels/repeat_msg.h"

namespace hx::passthru {

ChannelSetFactories librarySetFactories() {
    ChannelSetFactories sets;
    sets.filters = [](const ChannelSetContext& context) -> std::unique_ptr<IFilterSet> {
        try {
            return std::make_unique<CFilterMsg>(context);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    };
    sets.periodic = [](const ChannelSetContext& context) -> std::unique_ptr<IPeriodicSet> {
        try {
            return std::make_unique<CPeriodicMsg>(context);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    };
    sets.repeat = [](const ChannelSetContext& context,
                     IPeriodicSet& periodic) -> std::unique_ptr<IRepeatSet> {
        try {
            return std::make_unique<CRepeatMsg>(context, periodic);
        } catch (const std::bad_alloc&) {
            return nullptr;
        } catch (const std::system_error&) {
            return nullptr;
        }
    };
    return sets;
}

} // namespace hx::passthru
