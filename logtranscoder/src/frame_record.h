#pragma once

#include <cstdint>

namespace hx::lt {

enum class IdKind : uint8_t { Standard = 1, Extended = 2 };
enum class Direction : uint8_t { Rx = 1, Tx = 2 };

// One CAN frame as every reader fills it and every writer prints it.
struct FrameRecord {
    double time = 0.0; // seconds
    uint32_t channel = 0;
    uint32_t identifier = 0;
    IdKind kind = IdKind::Standard;
    Direction direction = Direction::Rx;
    uint8_t length = 0; // 0 to 8
    uint8_t data[8] = {};
};

inline constexpr unsigned kMaxDataBytes = 8;

// Largest time stamp a reader accepts, in seconds: keeps every unit conversion (down to
// microseconds) inside a signed 64-bit integer.
inline constexpr double kMaxTimeSeconds = 1e12;

} // namespace hx::lt
