// The CAN (type 4) and CAN FD (type 6) modules: each resource index is a pin pair of the vehicle
// connector, and the module works on the bus there.
#include <memory>

#include "can_port.h"
#include "device_module.h"
#include "hx/wire/codes.h"
#include "simulated_device.h"
#include "vehicle.h"

namespace hx::engine {

namespace {

// CAN: resources 1..5 = 6/14, 3/11, 12/13, 2/10, 1/9. CAN FD: 1..3 = 6/14, 12/13, 1/9; its
// resource 4 has no pins here, and opening it is refused.
std::optional<PinPair> pinsOf(CanFamily family, uint8_t resource) {
    static constexpr PinPair kFdPins[] = {{6, 14}, {12, 13}, {1, 9}};
    if (family == CanFamily::Can && resource >= 1 && resource <= std::size(kCanPinPairs)) {
        return kCanPinPairs[resource - 1];
    }
    if (family == CanFamily::CanFd && resource >= 1 && resource <= std::size(kFdPins)) {
        return kFdPins[resource - 1];
    }
    return std::nullopt;
}

class CanModule final : public DeviceModule {
public:
    explicit CanModule(std::shared_ptr<CanPort> port) : port_(std::move(port)) {}
    ~CanModule() override { port_->close(); }
    CanModule(const CanModule&) = delete;
    CanModule& operator=(const CanModule&) = delete;

    std::optional<wire::Bytes> handle(uint8_t command, wire::ByteView data) override {
        return port_->handle(command, data);
    }

private:
    std::shared_ptr<CanPort> port_;
};

ModuleFactory factoryFor(CanFamily family) {
    return [family](const ModuleContext& c) -> std::unique_ptr<DeviceModule> {
        const auto pins = pinsOf(family, c.resource);
        CanBus* bus = pins ? c.device.vehicle().bus(*pins) : nullptr;
        if (bus == nullptr) {
            return nullptr;
        }
        return std::make_unique<CanModule>(
            std::make_shared<CanPort>(c, family, *bus, c.device.facts().busStatisticsMs));
    };
}

} // namespace

void registerCanModules(ModuleRegistry& registry) {
    registry.add(wire::module::kCan, factoryFor(CanFamily::Can));
    registry.add(wire::module::kCanFd, factoryFor(CanFamily::CanFd));
}

} // namespace hx::engine
