// Wire-time bus timing at 500 kbit/s with both buses fully loaded (a traffic source on each of two
// CAN channels) while the application stalls 300 ms of every 500: no frame may be lost, since a
// stall fills far less than a receive queue.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench_can.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr uint64_t kFrames = 20000; // per bus, about 5 s of a full bus
constexpr uint32_t kBatch = 500;

} // namespace

int main(int argc, char** argv) {
    const uint64_t frames = argc > 1 ? std::stoull(argv[1]) : kFrames;
    const std::string count = std::to_string(frames);
    // Both buses in wire time, each with a source as fast as its bus takes frames, started 100 ms
    // after the channel's device filter: the library stores its own filter once the device has
    // answered, and a frame that comes before that is one the application never asked for.
    const std::string scenario = "[device]\ntype = usb\nport = USB0\n"
                                 "bus = 3/11 500000 wire\n"
                                 "bus = 12/13 500000 wire\n"
                                 "traffic = 3/11 id 0x100 len 8 rate max count " +
                                 count +
                                 " start filter delay 100\n"
                                 "traffic = 12/13 id 0x200 len 8 rate max count " +
                                 count + " start filter delay 100\n";
    hx::bench::BenchSession session(scenario);
    if (!session.problem().empty()) {
        std::fprintf(stderr, "bench_passthru_can_stall: %s\n", session.problem().c_str());
        return 1;
    }
    // One CAN channel is all a process gets; the second loaded bus is read by a CAN FD channel.
    hx::bench::CanBenchChannel first(session, 3, 11, CAN);
    hx::bench::CanBenchChannel second(session, 12, 13, FD_CAN_PS);
    for (auto* c : {&first, &second}) {
        if (!c->problem().empty()) {
            std::fprintf(stderr, "bench_passthru_can_stall: %s\n", c->problem().c_str());
            return 1;
        }
    }
    if (!first.pass(0x100, 0x7FF) || !second.pass(0x200, 0x7FF)) {
        std::fprintf(stderr, "bench_passthru_can_stall: %s%s\n", first.problem().c_str(),
                     second.problem().c_str());
        return 1;
    }
    hx::bench::MessageBatch batch(kBatch);
    uint64_t got[2] = {0, 0};
    uint64_t overflows[2] = {0, 0};
    // Frame numbers (first four data bytes): the first one read, the next one due, and the jumps
    // after the first one (frames lost while the application read or stalled).
    int64_t firstNumber[2] = {-1, -1};
    uint64_t next[2] = {0, 0};
    uint64_t gaps[2] = {0, 0};
    const auto start = Clock::now();
    auto lastFrame = Clock::now();
    uint64_t stalls = 0;
    while ((got[0] < frames || got[1] < frames) && Clock::now() - lastFrame < 3s) {
        // 200 ms of reading, then 300 ms of nothing.
        const auto readUntil = Clock::now() + 200ms;
        while (Clock::now() < readUntil) {
            for (int i = 0; i < 2; ++i) {
                uint32_t n = kBatch;
                const uint32_t code =
                    session.ReadMsgs((i == 0 ? first : second).channel(), batch.reset(), &n, 5);
                if (code == ERR_BUFFER_OVERFLOW)
                    ++overflows[i];
                got[i] += n;
                if (n > 0)
                    lastFrame = Clock::now();
                for (uint32_t k = 0; k < n; ++k) {
                    const uint8_t* d = batch[k].DataBuffer + 4;
                    const uint64_t number =
                        uint64_t{d[0]} << 24 | uint64_t{d[1]} << 16 | uint64_t{d[2]} << 8 | d[3];
                    if (firstNumber[i] < 0)
                        firstNumber[i] = static_cast<int64_t>(number);
                    else if (number > next[i])
                        gaps[i] += number - next[i];
                    next[i] = number + 1;
                }
            }
        }
        std::this_thread::sleep_for(300ms);
        ++stalls;
    }
    const double seconds = std::chrono::duration<double>(lastFrame - start).count();
    std::printf("Wire time at 500 kbit/s, two loaded buses, the application stalls 300 ms of every 500 (%llu "
                "stalls)\n",
                static_cast<unsigned long long>(stalls));
    for (int i = 0; i < 2; ++i) {
        std::printf(
            "  channel on pins %s: sent %llu, received %llu (%.0f frames/s); lost while reading or stalled: "
            "%llu; before the first read (the source starts with the device filter, before the library "
            "has stored its own): %lld; never came: %llu; overflow reports %llu\n",
            i == 0 ? "3/11 (CAN)" : "12/13 (CAN FD)", static_cast<unsigned long long>(frames),
            static_cast<unsigned long long>(got[i]),
            seconds > 0 ? static_cast<double>(got[i]) / seconds : 0.0,
            static_cast<unsigned long long>(gaps[i]), static_cast<long long>(firstNumber[i]),
            static_cast<unsigned long long>(frames - std::min(frames, next[i])),
            static_cast<unsigned long long>(overflows[i]));
    }
    const bool lossless = gaps[0] == 0 && gaps[1] == 0 && next[0] == frames && next[1] == frames;
    return lossless && overflows[0] == 0 && overflows[1] == 0 ? 0 : 1;
}
