// Wall-clock local time for log stamps.
#include <sys/time.h>
#include <time.h>

#include "hx/platform/clock.h"

namespace hx::platform {

LocalTime localTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    // tm counts years from 1900 and months from zero, so both are shifted; the milliseconds come
    // from the nanoseconds, so 123456789 ns gives 123.
    return LocalTime{parts.tm_year + 1900,
                     parts.tm_mon + 1,
                     parts.tm_mday,
                     parts.tm_hour,
                     parts.tm_min,
                     parts.tm_sec,
                     static_cast<int>(now.tv_nsec / 1'000'000)};
}

} // namespace hx::platform
