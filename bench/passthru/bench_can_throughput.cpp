// Frames per second delivered to an application that reads in batches while the simulated engine
// sends as fast as it can (immediate bus timing, a traffic source on the channel's bus), with the
// CPU time per frame of the application process (library) and of the router server (engine).
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_can.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kFrames = 1000000;
constexpr uint32_t kBatch = 1000;
// The source has ended when nothing came for this long.
constexpr auto kQuiet = std::chrono::seconds(5);

} // namespace

int main(int argc, char** argv) {
    const uint64_t frames = argc > 1 ? std::stoull(argv[1]) : kFrames;
    // The source starts when the channel's filter starts.
    hx::bench::BenchSession session(
        "[device]\ntype = usb\nport = USB0\ntraffic = 6/14 id 0x100 len 8 rate max count " +
        std::to_string(frames) + " start filter\n");
    if (!session.problem().empty()) {
        std::fprintf(stderr, "bench_passthru_can_throughput: %s\n", session.problem().c_str());
        return 1;
    }
    hx::bench::CanBenchChannel can(session);
    if (!can.problem().empty()) {
        std::fprintf(stderr, "bench_passthru_can_throughput: %s\n", can.problem().c_str());
        return 1;
    }
    const auto server = session.routerServerPid();
    // CPU seconds so far; negative when unknown.
    const auto cpu = [&](bool own) {
        const auto value = own ? hx::bench::ownCpuSeconds()
                               : (server ? hx::bench::processCpuSeconds(*server) : std::nullopt);
        return value.value_or(-1.0);
    };
    const double ownBefore = cpu(true);
    const double serverBefore = cpu(false);
    if (!can.pass(0x100, 0x7FF)) {
        std::fprintf(stderr, "bench_passthru_can_throughput: %s\n", can.problem().c_str());
        return 1;
    }
    hx::bench::MessageBatch batch(kBatch);
    uint64_t delivered = 0;
    uint64_t overflows = 0;
    uint64_t expected = 0; // number of the next frame
    uint64_t gaps = 0;
    Clock::time_point first{};
    Clock::time_point last = Clock::now();
    while (delivered < frames && Clock::now() - last < kQuiet) {
        uint32_t count = kBatch;
        const uint32_t code = session.ReadMsgs(can.channel(), batch.reset(), &count, 10);
        if (code == ERR_BUFFER_OVERFLOW)
            ++overflows;
        else if (code != STATUS_NOERROR && code != ERR_BUFFER_EMPTY && code != ERR_TIMEOUT) {
            std::fprintf(stderr, "PassThruReadMsgs failed with %u: %s\n", code, session.lastError().c_str());
            return 1;
        }
        if (count > 0) {
            if (delivered == 0)
                first = Clock::now();
            last = Clock::now();
            delivered += count;
        }
        // Each frame carries its number: a jump is a frame lost on the way.
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* d = batch[i].DataBuffer + 4;
            const uint64_t number = uint64_t{d[0]} << 24 | uint64_t{d[1]} << 16 | uint64_t{d[2]} << 8 | d[3];
            if (number > expected)
                gaps += number - expected;
            expected = number + 1;
        }
    }
    const double ownAfter = cpu(true);
    const double serverAfter = cpu(false);
    const double seconds = std::chrono::duration<double>(last - first).count();
    std::printf("CAN frames to an application reading in batches of %u, immediate bus timing\n", kBatch);
    std::printf("  sent by the engine:   %llu\n", static_cast<unsigned long long>(frames));
    std::printf("  delivered:            %llu in %.3f s = %.0f frames/s\n",
                static_cast<unsigned long long>(delivered), seconds,
                seconds > 0 ? static_cast<double>(delivered) / seconds : 0.0);
    std::printf(
        "  lost on the way: %llu (gaps in the frame numbers), never came: %llu, overflow reported by %llu "
        "read(s)\n",
        static_cast<unsigned long long>(gaps),
        static_cast<unsigned long long>(frames - std::min(frames, expected)),
        static_cast<unsigned long long>(overflows));
    if (ownBefore >= 0 && ownAfter >= 0 && delivered > 0)
        std::printf("  application process (library): %.3f s CPU, %.2f us per frame\n", ownAfter - ownBefore,
                    1e6 * (ownAfter - ownBefore) / static_cast<double>(delivered));
    if (serverBefore >= 0 && serverAfter >= 0 && delivered > 0)
        std::printf("  router server (engine):         %.3f s CPU, %.2f us per frame\n",
                    serverAfter - serverBefore,
                    1e6 * (serverAfter - serverBefore) / static_cast<double>(delivered));
    return 0;
}
