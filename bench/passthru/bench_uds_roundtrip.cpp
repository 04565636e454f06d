// Round trip of a single-frame UDS request through the whole stack in immediate bus timing: from
// PassThruQueueMsgs of the request on an ISO 15765 logical channel until PassThruReadMsgs returns
// the ECU's answer (the transmit indication in between is read and skipped). Tester present
// (3E 00, a single-frame answer) and read VIN (22 F190, a segmented answer).
// Usage: bench_passthru_uds_roundtrip [ROUNDS]   (default 2000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_iso15765.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmUp = 100;

int measure(hx::bench::IsoBenchChannel& iso, const char* name, const std::vector<uint8_t>& request,
            int rounds) {
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(rounds));
    std::vector<uint8_t> answer;
    for (int round = 0; round < kWarmUp + rounds; ++round) {
        const auto start = Clock::now();
        if (!iso.positive(request, answer)) {
            std::fprintf(stderr, "bench_passthru_uds_roundtrip: %s\n", iso.problem().c_str());
            return 1;
        }
        if (round >= kWarmUp)
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::printf("  %-34s median %8.1f us   p99 %8.1f us   max %8.1f us   (%d rounds, answer %zu bytes)\n",
                name, hx::bench::quantile(micros, 0.5), hx::bench::quantile(micros, 0.99),
                hx::bench::quantile(micros, 1.0), rounds, answer.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_passthru_uds_roundtrip [ROUNDS]\n");
        return 2;
    }
    hx::bench::BenchSession session("[device]\ntype = usb\nport = USB0\nbus = 6/14 500000 immediate\n"
                                    "ecu = 6/14 engine\n");
    if (!session.problem().empty()) {
        std::fprintf(stderr, "bench_passthru_uds_roundtrip: %s\n", session.problem().c_str());
        return 1;
    }
    hx::bench::IsoBenchChannel iso(session);
    if (!iso.problem().empty()) {
        std::fprintf(stderr, "bench_passthru_uds_roundtrip: %s\n", iso.problem().c_str());
        return 1;
    }
    std::printf("UDS round trip over ISO 15765, 0x7E0 -> 0x7E8, immediate bus timing\n");
    if (const int result = measure(iso, "tester present 3E 00:", {0x3E, 0x00}, rounds))
        return result;
    return measure(iso, "read VIN 22 F1 90 (segmented):", {0x22, 0xF1, 0x90}, rounds);
}
