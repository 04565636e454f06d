// CPU time that the application process (with the library and its threads) and the router server
// (with the engine inside it) burn in 10 idle seconds while a device is open and a CAN channel is
// connected with a pass filter on a quiet bus (the ECU answers only when asked).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "bench_can.h"

int main() {
    constexpr auto kIdle = std::chrono::seconds(10);
    // The echo ECU answers every CAN request with one frame.
    hx::bench::BenchSession session("[device]\ntype = usb\nport = USB0\necu = 6/14 echo\n");
    if (!session.problem().empty()) {
        std::fprintf(stderr, "bench_passthru_idle_cpu: %s\n", session.problem().c_str());
        return 1;
    }
    hx::bench::CanBenchChannel can(session);
    if (!can.problem().empty() || !can.pass(0x7E8, 0x7FF)) {
        std::fprintf(stderr, "bench_passthru_idle_cpu: %s\n", can.problem().c_str());
        return 1;
    }
    const auto server = session.routerServerPid();
    const std::clock_t ownBefore = std::clock();
    const auto serverBefore = server ? hx::bench::processCpuSeconds(*server) : std::nullopt;
    std::this_thread::sleep_for(kIdle);
    const std::clock_t ownAfter = std::clock();
    const auto serverAfter = server ? hx::bench::processCpuSeconds(*server) : std::nullopt;

    const double ownSeconds = static_cast<double>(ownAfter - ownBefore) / CLOCKS_PER_SEC;
    std::printf("idle %lld s with device %u open and CAN channel %u connected\n",
                static_cast<long long>(kIdle.count()), session.deviceId(), can.channel());
    std::printf("  application process (library): %.3f s CPU (%.3f %%)\n", ownSeconds,
                100.0 * ownSeconds / static_cast<double>(kIdle.count()));
    if (serverBefore && serverAfter) {
        const double serverSeconds = *serverAfter - *serverBefore;
        std::printf("  router server + engine (pid %u): %.3f s CPU (%.3f %%)\n", *server, serverSeconds,
                    100.0 * serverSeconds / static_cast<double>(kIdle.count()));
    } else {
        std::printf("  router server + engine: not found\n");
    }
    return 0;
}
