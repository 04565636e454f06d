// Wall-clock local time for log stamps.
#include <windows.h>

#include "hx/platform/clock.h"

namespace hx::platform {

LocalTime localTimeNow() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

} // namespace hx::platform
