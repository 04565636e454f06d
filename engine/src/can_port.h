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
#include "module_port.h"

namespace hx::engine {

class CanPort final : public ModulePort<CanPeriodic>,
                      public BusNode,
                      public std::enable_shared_from_this<CanPort> {
public:
    CanPort(const ModuleContext& context, CanFamily family, CanBus& bus, uint32_t statisticsMs);
    ~CanPort() override;
    CanPort(const CanPort&) = delete;
    CanPort& operator=(const CanPort&) = delete;

    void onFrame(const BusFrame& frame) override;
    void onSent(const BusFrame& frame) override;
    void onIdle() override;

private:
    struct Counters {
        uint32_t transmitted = 0;
        uint32_t heard = 0;
        uint32_t forwarded = 0;
        bool operator==(const Counters&) const = default;
    };

    std::weak_ptr<ModulePort> weakPort() override { return weak_from_this(); }
    std::optional<wire::Bytes> initialize(wire::ByteView data) override;
    void uninitialize() override;
    std::optional<wire::Bytes> write(wire::ByteView data) override;
    std::optional<CanPeriodic> decodePeriodic(wire::ByteView data) const override;
    void sendPeriodic(CanPeriodic message) override;
    std::optional<wire::Bytes> startFilter(wire::ByteView data) override;
    std::optional<wire::Bytes> stopFilters(std::optional<uint8_t> handle) override;
    std::optional<wire::Bytes> ioControl(wire::ByteView data) override;

    void scheduleStatistics(uint64_t token);
    void reportStatistics(uint64_t token);
    void forward(const BusFrame& frame, bool echo);

    const CanFamily family_;
    CanBus& bus_;
    const std::chrono::milliseconds statisticsPeriod_;

    bool attached_ HX_GUARDED_BY(mutex_) = false;
    CanInit config_ HX_GUARDED_BY(mutex_);
    bool loopback_ HX_GUARDED_BY(mutex_) = false;
    std::map<uint8_t, uint32_t> settings_ HX_GUARDED_BY(mutex_); // IO control code -> value
    std::map<uint8_t, CanFilter> filters_ HX_GUARDED_BY(mutex_);
    uint64_t statisticsToken_ HX_GUARDED_BY(mutex_) = 0; // 0: no statistics running
    Counters counters_ HX_GUARDED_BY(mutex_);
    Counters reported_ HX_GUARDED_BY(mutex_);
};

} // namespace hx::engine
