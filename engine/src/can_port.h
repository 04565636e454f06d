#pragma once
// What a CAN or CAN FD module does on the simulated device: it joins its bus when initialised,
// puts written and periodic frames on it and echoes each one to its client when it went out,
// forwards the frames it hears that its filters pass, answers IO control, and reports bus
// statistics. Shared-owned, so timer tasks can find out that the module has gone.
#include <map>
#include <memory>
#include <vector>

#include "can_bus.h"
#include "can_request.h"
#include "device_module.h"
#include "hx/platform/mutex.h"

namespace hx::engine {

class CanPort final : public BusNode, public std::enable_shared_from_this<CanPort> {
public:
    CanPort(const ModuleContext& context, CanFamily family, CanBus& bus, uint32_t statisticsMs);
    ~CanPort() override;
    CanPort(const CanPort&) = delete;
    CanPort& operator=(const CanPort&) = delete;

    std::optional<wire::Bytes> handle(uint8_t command, wire::ByteView data);
    // Leaves the bus and stops the timers; the module is being closed.
    void close();

    void onFrame(const BusFrame& frame) override;
    void onSent(const BusFrame& frame) override;
    void onIdle() override;

private:
    struct Periodic {
        CanPeriodic message;
        uint64_t token; // tells a timer task whether it still belongs to this periodic message
    };
    struct Counters {
        uint32_t transmitted = 0;
        uint32_t heard = 0;
        uint32_t forwarded = 0;
        bool operator==(const Counters&) const = default;
    };

    std::optional<wire::Bytes> initialize(wire::ByteView data);
    void uninitialize();
    std::optional<wire::Bytes> write(wire::ByteView data);
    std::optional<wire::Bytes> startPeriodic(wire::ByteView data);
    std::optional<wire::Bytes> startFilter(wire::ByteView data);
    std::optional<wire::Bytes> ioControl(wire::ByteView data);
    template <typename Map> static std::optional<uint8_t> freeHandle(const Map& map);

    void schedulePeriodic(uint8_t handle, uint64_t token, Scheduler::Clock::time_point due);
    void firePeriodic(uint8_t handle, uint64_t token, Scheduler::Clock::time_point due);
    void scheduleStatistics(uint64_t token);
    void reportStatistics(uint64_t token);
    void forward(const BusFrame& frame, bool echo);
    bool passes(const BusFrame& frame) const HX_REQUIRES(mutex_);

    NotificationSink& sink_;
    Scheduler& scheduler_;
    const uint8_t moduleId_;
    const CanFamily family_;
    CanBus& bus_;
    const std::chrono::milliseconds statisticsPeriod_;
    const BusClock::time_point epoch_;

    mutable platform::Mutex mutex_;
    bool initialised_ HX_GUARDED_BY(mutex_) = false;
    bool attached_ HX_GUARDED_BY(mutex_) = false;
    CanInit config_ HX_GUARDED_BY(mutex_);
    bool loopback_ HX_GUARDED_BY(mutex_) = false;
    std::map<uint8_t, uint32_t> settings_ HX_GUARDED_BY(mutex_); // IO control code -> value
    std::map<uint8_t, CanFilter> filters_ HX_GUARDED_BY(mutex_);
    std::map<uint8_t, Periodic> periodics_ HX_GUARDED_BY(mutex_);
    uint64_t nextToken_ HX_GUARDED_BY(mutex_) = 1;
    uint64_t statisticsToken_ HX_GUARDED_BY(mutex_) = 0; // 0: no statistics running
    Counters counters_ HX_GUARDED_BY(mutex_);
    Counters reported_ HX_GUARDED_BY(mutex_);
};

} // namespace hx::engine
