#pragma once
// Loads a bus with frames for benchmarks: `count` frames of one identifier and length, at a rate or
// as fast as the bus takes them, starting when a module on the bus says so (see TrafficStart).
// Frame number k (from 0) carries k big-endian in its first four data bytes (its low bytes when
// shorter), the rest zero, so a reader can count what it lost.
#include <array>
#include <condition_variable>
#include <thread>

#include "hx/engine/scenario.h"
#include "hx/platform/mutex.h"
#include "sim_bus.h"

namespace hx::engine {

class CanBus;

class TrafficSource final : public BusNode {
public:
    TrafficSource(CanBus& bus, const TrafficSetup& setup);
    ~TrafficSource() override;
    TrafficSource(const TrafficSource&) = delete;
    TrafficSource& operator=(const TrafficSource&) = delete;

    const TrafficSetup& setup() const { return setup_; }
    // Starts a run of `count` frames unless one is under way.
    void start();
    // Ends the run under way and joins its thread.
    void stop();

    void onFrame(const BusFrame&) override {}

private:
    void run();
    BusFrame frame(uint64_t number) const;
    // Waits until `until` or stop; false on stop.
    bool sleepUntil(BusClock::time_point until);

    static constexpr size_t kBatch = 64;

    CanBus& bus_;
    const TrafficSetup setup_;
    platform::Mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ HX_GUARDED_BY(mutex_) = false;
    bool running_ HX_GUARDED_BY(mutex_) = false;
    std::thread thread_; // started and joined under controlMutex_
    platform::Mutex controlMutex_;
    std::array<BusFrame, kBatch> batch_; // run() only
};

} // namespace hx::engine
