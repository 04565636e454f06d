// Round trip of one CAN frame through the whole stack in immediate bus timing: PassThruQueueMsgs
// of a request to the simulated ECU until PassThruReadMsgs returns its answer. Two ways of waiting
// for the answer: a read with a time-out (the library waits), and reads with time-out 0 in a loop
// (the application spins; the stack's own latency without the library's read wait).
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_can.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmUp = 200;
constexpr int kRounds = 5000;

int measure(hx::bench::BenchSession& s, uint32_t channel, bool spin) {
    uint8_t request[7] = {0x00, 0x00, 0x07, 0xE0, 0x02, 0x01, 0x0D};
    PASSTHRU_MSG out{CAN, 0, 0, 0, 0, sizeof request, 0, request, sizeof request};
    hx::bench::MessageBatch in(1);
    std::vector<double> micros;
    micros.reserve(kRounds);
    for (int round = 0; round < kWarmUp + kRounds; ++round) {
        const auto start = Clock::now();
        uint32_t one = 1;
        if (const uint32_t code = s.QueueMsgs(channel, &out, &one)) {
            std::fprintf(stderr, "PassThruQueueMsgs failed with %u: %s\n", code, s.lastError().c_str());
            return 1;
        }
        for (;;) {
            uint32_t count = 1;
            const uint32_t code = s.ReadMsgs(channel, in.reset(), &count, spin ? 0 : 1000);
            if (count == 1)
                break;
            if (code != ERR_BUFFER_EMPTY && code != ERR_TIMEOUT) {
                std::fprintf(stderr, "PassThruReadMsgs failed with %u: %s\n", code, s.lastError().c_str());
                return 1;
            }
            if (!spin) {
                std::fprintf(stderr, "no answer within 1 s\n");
                return 1;
            }
        }
        if (round >= kWarmUp)
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::printf("  %-36s median %8.1f us   p99 %8.1f us   max %8.1f us   (%d rounds)\n",
                spin ? "read with time-out 0, in a loop:" : "read with time-out 1000 ms:",
                hx::bench::quantile(micros, 0.5), hx::bench::quantile(micros, 0.99),
                hx::bench::quantile(micros, 1.0), kRounds);
    return 0;
}

} // namespace

int main() {
    // The echo ECU answers every CAN request with one frame.
    hx::bench::BenchSession session("[device]\ntype = usb\nport = USB0\necu = 6/14 echo\n");
    if (!session.problem().empty()) {
        std::fprintf(stderr, "bench_passthru_can_roundtrip: %s\n", session.problem().c_str());
        return 1;
    }
    hx::bench::CanBenchChannel can(session);
    if (!can.problem().empty() || !can.pass(0x7E8, 0x7FF)) {
        std::fprintf(stderr, "bench_passthru_can_roundtrip: %s\n", can.problem().c_str());
        return 1;
    }
    std::printf("CAN round trip, request 0x7E0 to the ECU's answer on 0x7E8, immediate bus timing\n");
    for (const bool spin : {false, true}) {
        if (const int result = measure(session, can.channel(), spin))
            return result;
    }
    return 0;
}
