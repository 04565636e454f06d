#pragma once
// An ISO 15765 logical channel to the simulated engine ECU for the whole-stack benchmarks: a CAN
// channel on pins 6/14 at 500 kbit/s, a logical channel 0x7E0 -> 0x7E8 with padded frames, and
// UDS request/answer exchanges on it.
#include <cstdint>
#include <string>
#include <vector>

#include "bench_can.h"

namespace hx::bench {

class IsoBenchChannel {
public:
    explicit IsoBenchChannel(BenchSession& session);
    ~IsoBenchChannel();
    IsoBenchChannel(const IsoBenchChannel&) = delete;
    IsoBenchChannel& operator=(const IsoBenchChannel&) = delete;

    const std::string& problem() const { return problem_.empty() ? can_.problem() : problem_; }

    // Sends `request` to 0x7E0 and returns the ECU's final answer (response-pending answers are
    // skipped); false with problem() set when the request fails or nothing comes within 5 s.
    bool exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer);
    // The same, requiring a positive answer.
    bool positive(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer);

    // Programming session, security access with the ECU's default mask, and a request download
    // of `size` bytes; the largest transfer-data request the ECU accepts.
    bool startDownload(uint32_t size, uint32_t& maxRequest);

private:
    bool fail(const std::string& what);

    BenchSession& s_;
    CanBenchChannel can_;
    uint32_t (*LogicalConnect_)(uint32_t, uint32_t, uint32_t, void*, uint32_t*) = nullptr;
    uint32_t (*LogicalDisconnect_)(uint32_t) = nullptr;
    uint32_t channel_ = 0;
    std::vector<uint8_t> out_;
    std::vector<uint8_t> in_ = std::vector<uint8_t>(4 + 4124);
    std::string problem_;
};

// Time on a 500 kbit/s wire of one classic frame with an 11-bit identifier and `bytes` data bytes,
// by the simulated bus's rule: 47 bits plus 8 per byte, plus a stuff bit per ten bits of the
// stuffed part (start of frame to the CRC: 34 bits plus the data).
inline double wireMicros(uint32_t bytes, uint32_t bitRate = 500000) {
    const uint32_t bits = 47 + 8 * bytes + (34 + 8 * bytes) / 10;
    return bits * 1e6 / bitRate;
}

} // namespace hx::bench
