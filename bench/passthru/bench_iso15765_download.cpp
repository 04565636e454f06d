// A download through the whole stack over ISO 15765: programming session, security access,
// request download, then transfer-data requests of the largest size the ECU allows, and the
// transfer exit with the image's CRC-32.
//   wire       500 kbit/s wire-time bus, STmin 0, block size 0: the transfer's throughput as a
//              share of what the bus allows for the same frames (every frame padded to 8 bytes:
//              per request a first frame, its consecutive frames, the ECU's flow control and
//              its single-frame answer)
//   immediate  immediate bus timing: this process's CPU time (the application with the
//              library and its threads) per transferred KiB, and the router server's
// Usage: bench_passthru_iso15765_download [wire|immediate|both] [BYTES]
//   (default both; 1 MiB in wire time, 16 MiB in immediate timing)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_iso15765.h"
#include "crc32.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string scenario(bool wire) {
    return std::string("[device]\ntype = usb\nport = USB0\n") +
           (wire ? "bus = 6/14 500000 wire\n" : "bus = 6/14 500000 immediate\n") + "ecu = 6/14 engine\n";
}

struct Figures {
    double seconds = 0;
    double busMicros = 0;
    uint64_t frames = 0;
    uint32_t requests = 0;
    double ownCpu = 0;
    double serverCpu = -1;
};

int run(bool wire, uint32_t bytes) {
    hx::bench::BenchSession session(scenario(wire));
    if (!session.problem().empty()) {
        std::fprintf(stderr, "bench_passthru_iso15765_download: %s\n", session.problem().c_str());
        return 1;
    }
    hx::bench::IsoBenchChannel iso(session);
    uint32_t maxRequest = 0;
    if (!iso.problem().empty() || !iso.startDownload(bytes, maxRequest)) {
        std::fprintf(stderr, "bench_passthru_iso15765_download: %s\n", iso.problem().c_str());
        return 1;
    }
    std::vector<uint8_t> image(bytes);
    for (uint32_t i = 0; i < bytes; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    const size_t block = maxRequest - 2;
    const auto server = session.routerServerPid();

    Figures f;
    const double frameMicros = hx::bench::wireMicros(8);
    const auto cpu0 = hx::bench::ownCpuSeconds();
    const auto serverCpu0 = server ? hx::bench::processCpuSeconds(*server) : std::nullopt;
    const auto start = Clock::now();
    std::vector<uint8_t> request;
    std::vector<uint8_t> answer;
    uint8_t counter = 1;
    for (size_t at = 0; at < image.size(); at += block, ++counter) {
        const size_t n = std::min(block, image.size() - at);
        request.assign({0x36, counter});
        request.insert(request.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                       image.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (!iso.positive(request, answer)) {
            std::fprintf(stderr, "bench_passthru_iso15765_download: block %u: %s\n", f.requests + 1,
                         iso.problem().c_str());
            return 1;
        }
        // A single frame carries up to 7 bytes; else a first frame (6) and consecutive frames (7 each),
        // and the ECU's flow control. The ECU's answer (76 <counter>) is a single frame.
        const uint64_t length = request.size();
        const uint64_t consecutive = length <= 7 ? 0 : (length - 6 + 7 - 1) / 7;
        const uint64_t frames = length <= 7 ? 1 : 1 + consecutive + 1;
        f.frames += frames + 1;
        ++f.requests;
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto cpu1 = hx::bench::ownCpuSeconds();
    const auto serverCpu1 = server ? hx::bench::processCpuSeconds(*server) : std::nullopt;
    f.busMicros = static_cast<double>(f.frames) * frameMicros;
    if (cpu0 && cpu1)
        f.ownCpu = *cpu1 - *cpu0;
    if (serverCpu0 && serverCpu1)
        f.serverCpu = *serverCpu1 - *serverCpu0;

    std::vector<uint8_t> exit{0x37};
    const uint32_t crc = hx::diag::crc32(image);
    for (int shift = 24; shift >= 0; shift -= 8)
        exit.push_back(static_cast<uint8_t>(crc >> shift));
    if (!iso.positive(exit, answer)) {
        std::fprintf(stderr, "bench_passthru_iso15765_download: transfer exit: %s\n", iso.problem().c_str());
        return 1;
    }

    const double kib = bytes / 1024.0;
    std::printf("%s: %u bytes in %u transfer-data requests of up to %u bytes, %.3f s, %.1f KiB/s\n",
                wire ? "wire time, 500 kbit/s, STmin 0, BS 0" : "immediate timing", bytes, f.requests,
                maxRequest, f.seconds, kib / f.seconds);
    if (wire) {
        std::printf("  frames on the bus: %llu of %.0f us each = %.3f s of bus time\n",
                    static_cast<unsigned long long>(f.frames), frameMicros, f.busMicros / 1e6);
        std::printf("  share of what the bus allows: %.1f %% (target at least 90 %%)\n",
                    100.0 * f.busMicros / 1e6 / f.seconds);
    } else {
        std::printf("  application CPU: %.3f s, %.1f us per KiB\n", f.ownCpu, 1e6 * f.ownCpu / kib);
        if (f.serverCpu >= 0)
            std::printf("  router server (engine) CPU: %.3f s, %.1f us per KiB\n", f.serverCpu,
                        1e6 * f.serverCpu / kib);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "both";
    // The CPU figure comes from /proc in 10 ms ticks: the immediate mode moves more bytes to resolve it.
    const uint32_t given = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 0;
    if ((mode != "wire" && mode != "immediate" && mode != "both") || (argc > 2 && given == 0)) {
        std::fprintf(stderr, "usage: bench_passthru_iso15765_download [wire|immediate|both] [BYTES]\n");
        return 2;
    }
    if (mode != "wire") {
        if (const int result = run(false, given ? given : 16u << 20))
            return result;
    }
    if (mode != "immediate")
        return run(true, given ? given : 1u << 20);
    return 0;
}
