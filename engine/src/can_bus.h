#pragma once
// A simulated CAN bus on one pin pair of the vehicle connector. Frames go on the bus one at a time
// in the order they were queued. Immediate timing delivers at once on the transmitting thread;
// wire time gives each frame its time on the wire at the bus's bit rate (a fixed average of
// stuff bits, the data phase of a CAN FD frame with bit-rate switch at the data rate) and delivers
// it from the bus's own thread when that time has passed.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "bus_tap.h"
#include "hx/engine/scenario.h"
#include "hx/platform/mutex.h"
#include "sim_bus.h"

namespace hx::engine {

class TrafficSource;

enum class BusEvent { ModuleInitialised, FilterStarted, ModuleClosed };

// Time a frame occupies the bus, interframe space included.
std::chrono::nanoseconds canWireTime(const BusFrame& frame, uint32_t bitRate, uint32_t dataRate);

class CanBus final : public SimBus {
public:
    explicit CanBus(const BusSetup& setup);
    ~CanBus() override;
    CanBus(const CanBus&) = delete;
    CanBus& operator=(const CanBus&) = delete;

    const BusSetup& setup() const { return setup_; }

    void attach(BusNode& node) override;
    void detach(BusNode& node) override;
    using SimBus::transmit;
    void transmit(std::span<const BusFrame> frames, const BusNode* sender) override;

    // Wire time: waits, at most `bound`, until the queue has room for a traffic source's next
    // batch (so a source at full speed keeps the bus busy without queuing without limit).
    // Immediate timing never waits. False when the bound passed or the bus stops.
    bool waitForRoom(std::chrono::milliseconds bound);

    void addTraffic(const TrafficSetup& setup);
    // What the modules on the bus do; starts or stops the traffic sources.
    void announce(BusEvent event);

    // Stops the traffic sources and the wire-time thread; later frames are dropped.
    void stop();

    // Every frame the bus delivers from now on is shown to the tap first (nullptr: none). The tap
    // must outlive the bus's deliveries. The vehicle taps each of its buses for the device's capture.
    void setTap(BusTap* tap) { tap_.store(tap, std::memory_order_release); }

private:
    struct Queued {
        BusFrame frame;
        const BusNode* sender;
        BusClock::time_point ready; // wire time: when it was queued
    };

    void deliverImmediate();
    void runWireTime();
    // Delivers batch_ to snapshot_; called by the one thread that holds the delivering role.
    void deliver();
    void endBatch() HX_REQUIRES(mutex_);

    static constexpr size_t kMaxQueued = 256;

    const BusSetup setup_;
    platform::Mutex mutex_;
    std::condition_variable changed_;
    std::vector<BusNode*> nodes_ HX_GUARDED_BY(mutex_);
    std::deque<Queued> queue_ HX_GUARDED_BY(mutex_);
    bool delivering_ HX_GUARDED_BY(mutex_) = false;
    std::thread::id deliverer_ HX_GUARDED_BY(mutex_);
    uint64_t batchesStarted_ HX_GUARDED_BY(mutex_) = 0;
    uint64_t batchesDone_ HX_GUARDED_BY(mutex_) = 0;
    bool stopping_ HX_GUARDED_BY(mutex_) = false;
    BusClock::time_point busFree_ HX_GUARDED_BY(mutex_){};
    // Owned by the thread that holds the delivering role (handed over under mutex_).
    std::vector<Queued> batch_;
    std::vector<BusNode*> snapshot_;
    std::atomic<BusTap*> tap_{nullptr};

    platform::Mutex trafficMutex_;
    std::vector<std::unique_ptr<TrafficSource>> traffic_ HX_GUARDED_BY(trafficMutex_);
    std::thread wireThread_;
};

} // namespace hx::engine
