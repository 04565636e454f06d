// The ISO 15765 (type 8) and ISO 15765 over CAN FD (type 10) modules: each resource index is a pin
// pair of the vehicle connector, the same ones as the CAN and CAN FD modules, and the module works
// on the bus there, which it shares with them and with the ECUs.
#include <memory>

#include "device_module.h"
#include "hx/wire/codes.h"
#include "iso15765_port.h"
#include "simulated_device.h"
#include "vehicle.h"

namespace hx::engine {

namespace {

// ISO 15765: resources 1..5 = 6/14, 3/11, 12/13, 2/10, 1/9. Over CAN FD: 1..3 = 6/14, 12/13, 1/9;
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

class Iso15765Module final : public DeviceModule {
public:
    explicit Iso15765Module(std::shared_ptr<IsoPort> port) : port_(std::move(port)) {}
    ~Iso15765Module() override { port_->close(); }
    Iso15765Module(const Iso15765Module&) = delete;
    Iso15765Module& operator=(const Iso15765Module&) = delete;

    std::optional<wire::Bytes> handle(uint8_t command, wire::ByteView data) override {
        return port_->handle(command, data);
    }

private:
    std::shared_ptr<IsoPort> port_;
};

ModuleFactory factoryFor(CanFamily family) {
    return [family](const ModuleContext& c) -> std::unique_ptr<DeviceModule> {
        const auto pins = pinsOf(family, c.resource);
        CanBus* bus = pins ? c.device.vehicle().bus(*pins) : nullptr;
        if (bus == nullptr) {
            return nullptr;
        }
        const std::chrono::milliseconds timeout(c.device.facts().iso15765TimeoutMs);
        return std::make_unique<Iso15765Module>(std::make_shared<IsoPort>(c, family, *bus, timeout));
    };
}

} // namespace

void registerIso15765Modules(ModuleRegistry& registry) {
    registry.add(wire::module::kIso15765, factoryFor(CanFamily::Can));
    registry.add(wire::module::kIso15765Fd, factoryFor(CanFamily::CanFd));
}

} // namespace hx::engine
