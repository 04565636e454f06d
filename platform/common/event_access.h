#pragma once
// What the platform layer's own waits need of an Event beyond its public interface.
#include "hx/platform/sync.h"

namespace hx::platform::detail {

struct EventAccess {
    // Consumes the event when it is signalled (auto reset) and tells whether it was.
    static bool tryConsume(Event& event);
    // A registered waiter is woken by every set() until it is removed again.
    static void addWaiter(Event& event, EventWaiter& waiter);
    static void removeWaiter(Event& event, EventWaiter& waiter);
};

} // namespace hx::platform::detail
