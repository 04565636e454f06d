#pragma once
// Reads a channel's receive queue in batches and prints each message as one line.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "session.h"

namespace hx::diag {

class Receiver {
public:
    explicit Receiver(const Session& session);
    // Waits up to `wait` for messages and hands each to `seen` (after printing it); the number
    // read, or nullopt when the read failed (reported).
    std::optional<uint32_t> poll(std::chrono::milliseconds wait,
                                 const std::function<void(const PASSTHRU_MSG&)>& seen = {});

private:
    static constexpr uint32_t kBatch = 64;
    static constexpr uint32_t kBytes = 4 + 64; // identifier and the largest CAN FD payload

    const Session& session_;
    std::array<PASSTHRU_MSG, kBatch> messages_{};
    std::array<std::array<uint8_t, kBytes>, kBatch> buffers_{};
};

} // namespace hx::diag
