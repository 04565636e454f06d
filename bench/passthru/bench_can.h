#pragma once
// CAN channels for the whole-stack benchmarks: connect, filters, and batches of receive buffers.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_session.h"

namespace hx::bench {

// A batch of receive records with their buffers.
class MessageBatch {
public:
    explicit MessageBatch(uint32_t size) : messages_(size), buffers_(size, std::vector<uint8_t>(kBytes)) {}
    // Ready for a read of every record.
    PASSTHRU_MSG* reset() {
        for (size_t i = 0; i < messages_.size(); ++i) {
            messages_[i] = PASSTHRU_MSG{};
            messages_[i].DataBuffer = buffers_[i].data();
            messages_[i].DataBufferSize = kBytes;
        }
        return messages_.data();
    }
    uint32_t size() const { return static_cast<uint32_t>(messages_.size()); }
    const PASSTHRU_MSG& operator[](size_t i) const { return messages_[i]; }

private:
    static constexpr uint32_t kBytes = 4 + 64;
    std::vector<PASSTHRU_MSG> messages_;
    std::vector<std::vector<uint8_t>> buffers_;
};

// A CAN channel on the session's device; problem() says what failed.
class CanBenchChannel {
public:
    // protocol CAN, or FD_CAN_PS with its data-phase rate at 2 Mbit/s.
    CanBenchChannel(BenchSession& session, uint32_t pinA = 6, uint32_t pinB = 14, uint32_t protocol = CAN)
        : s_(session), protocol_(protocol) {
        uint32_t resources[3] = {pinA, pinB, 2000000};
        const RESOURCE_STRUCT pins{J1962_CONNECTOR, protocol == CAN ? 2u : 3u, resources};
        if (const uint32_t code = s_.Connect(s_.deviceId(), protocol, 0, 500000, pins, &channel_))
            fail("PassThruConnect", code);
    }
    ~CanBenchChannel() {
        if (channel_ != 0)
            s_.Disconnect(channel_);
    }
    CanBenchChannel(const CanBenchChannel&) = delete;
    CanBenchChannel& operator=(const CanBenchChannel&) = delete;

    // A pass filter on the 11-bit identifier bits of `mask`.
    bool pass(uint32_t id, uint32_t mask) {
        uint8_t m[4] = {0, 0, static_cast<uint8_t>(mask >> 8), static_cast<uint8_t>(mask)};
        uint8_t p[4] = {0, 0, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
        PASSTHRU_MSG maskMsg{protocol_, 0, 0, 0, 0, 4, 0, m, 4};
        PASSTHRU_MSG patternMsg{protocol_, 0, 0, 0, 0, 4, 0, p, 4};
        uint32_t filterId = 0;
        if (const uint32_t code = s_.StartMsgFilter(channel_, PASS_FILTER, &maskMsg, &patternMsg, &filterId))
            return fail("PassThruStartMsgFilter", code);
        return true;
    }
    uint32_t channel() const { return channel_; }
    const std::string& problem() const { return problem_; }

private:
    bool fail(const char* call, uint32_t code) {
        problem_ = std::string(call) + " failed with " + std::to_string(code) + ": " + s_.lastError();
        return false;
    }

    BenchSession& s_;
    uint32_t protocol_;
    uint32_t channel_ = 0;
    std::string problem_;
};

// The value at fraction q (0..1) of sorted samples.
inline double quantile(std::vector<double> samples, double q) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t at =
        std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size())));
    return samples[at];
}

} // namespace hx::bench
