#pragma once
// Turns an optional time-out into the time left for each wait.
#include <chrono>
#include <optional>

#include "hx/platform/sync.h"

namespace hx::platform::detail {

class Deadline {
public:
    explicit Deadline(std::optional<Millis> timeout)
        : unlimited_(!timeout.has_value()),
          end_(std::chrono::steady_clock::now() + (timeout ? *timeout : Millis{0})) {}

    // The poll() time-out for the time left: -1 without limit, 0 once expired.
    int pollMillis() const {
        if (unlimited_) {
            return -1;
        }
        const auto left = end_ - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return 0;
        }
        // Round up so a wait never ends just before the deadline and spins on a zero time-out.
        const auto ms = std::chrono::ceil<Millis>(left).count();
        return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
    }
    // The time left, never negative; nullopt without limit.
    std::optional<std::chrono::microseconds> left() const {
        if (unlimited_) {
            return std::nullopt;
        }
        const auto rest =
            std::chrono::ceil<std::chrono::microseconds>(end_ - std::chrono::steady_clock::now());
        return rest < std::chrono::microseconds::zero() ? std::chrono::microseconds::zero() : rest;
    }
    bool expired() const { return !unlimited_ && std::chrono::steady_clock::now() >= end_; }

private:
    bool unlimited_;
    std::chrono::steady_clock::time_point end_;
};

} // namespace hx::platform::detail
