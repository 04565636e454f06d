// Monotonic counters and sleeping: nothing here needs the operating system beyond std::chrono.
#include "hx/platform/clock.h"

#include <chrono>
#include <thread>

namespace hx::platform {

namespace {
using SteadyClock = std::chrono::steady_clock;
} // namespace

uint32_t tickCount() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch());
    // Truncation is the point: the tick count wraps at 2^32 like the Windows one.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
}

uint64_t performanceCounter() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch());
    return static_cast<uint64_t>(ns.count());
}

uint64_t performanceFrequency() {
    return 1'000'000'000ULL;
}

void sleepMillis(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace hx::platform
