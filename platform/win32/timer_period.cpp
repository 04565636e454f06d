// The system timer period: Windows ticks every 15.6 ms unless a process asks for 1 ms, and the
// bus timing of the device relies on millisecond waits.
// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <timeapi.h>

#include "hx/platform/clock.h"

namespace hx::platform {

bool beginTimerPeriod1ms() {
    return ::timeBeginPeriod(1) == TIMERR_NOERROR;
}

void endTimerPeriod1ms() {
    ::timeEndPeriod(1);
}

} // namespace hx::platform
