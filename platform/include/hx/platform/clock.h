#pragma once
#include <cstdint>
#include <string>

namespace hx::platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the Windows tick count.
uint32_t tickCount();
// A monotonic high-resolution counter and its frequency in counts per second.
uint64_t performanceCounter();
uint64_t performanceFrequency();

struct LocalTime {
    int year;   // e.g. 2026
    int month;  // 1..12
    int day;    // 1..31
    int hour;   // 0..23
    int minute; // 0..59
    int second; // 0..59
    int millisecond;
};
LocalTime localTimeNow();

// The 1 ms system timer period. Linux timers already have that resolution: both are no-ops
// that succeed.
bool beginTimerPeriod1ms();
void endTimerPeriod1ms();

void sleepMillis(uint32_t ms);

} // namespace hx::platform
