// Linux timers already have 1 ms resolution: there is no system period to raise.
#include "hx/platform/clock.h"

namespace hx::platform {

bool beginTimerPeriod1ms() {
    return true;
}

void endTimerPeriod1ms() {}

} // namespace hx::platform
