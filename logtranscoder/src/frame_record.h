#pragma once

#include <cstdint>

namespace hx::lt {

enum class IdKind : uint8_t { Standard = 1, Extended = 2 };
enum class Direction : uint8_t { Rx = 1, Tx = 2 };

// One CAN frame as every reader fills it and every writer prints it.
struct FrameRecord {
    // The time stamp: a whole number of microseconds when the reader had it exactly (read from
    // integer units of the input), which writers print without going through a double;
    // otherwise seconds in `time`. seconds() gives it as a double either way.
    double time = 0.0;
    uint64_t micros = 0;
    bool exactMicros = false;
    uint32_t channel = 0;
    uint32_t identifier = 0;
    IdKind kind = IdKind::Standard;
    Direction direction = Direction::Rx;
    uint8_t length = 0; // 0 to 8
    uint8_t data[8] = {};

    // Exact microseconds divided once here give the same double as the decimal text of that
    // time read as seconds: both are the double nearest to one number.
    double seconds() const { return exactMicros ? static_cast<double>(micros) / 1e6 : time; }
};

inline constexpr unsigned kMaxDataBytes = 8;

// Largest time stamp a reader accepts, in seconds: keeps every unit conversion (down to
// microseconds) inside a signed 64-bit integer.
inline constexpr double kMaxTimeSeconds = 1e12;

// Readers give exact microseconds only below this bound (about 31 years). Below it, a time
// stamp taken to seconds as a double and back to microseconds or 10 us units (rounded) is off
// by less than 0.03 before rounding, so the integer arithmetic of the writers gives the same
// digits as the rounding of the double; only a 10 us value ending in exactly half a unit
// depends on how the double fell, and writers take that one from the double.
inline constexpr uint64_t kExactMicrosLimit = 1000000000000000;

// The time stamp in 10 us units as the rounding of seconds() gives it, from the exact
// microseconds; -1 where only the double can tell (no exact value, or exactly half a unit).
inline int64_t exactTenMicros(const FrameRecord& frame) {
    if (!frame.exactMicros || frame.micros % 10 == 5) {
        return -1;
    }
    return static_cast<int64_t>((frame.micros + 5) / 10);
}

} // namespace hx::lt
