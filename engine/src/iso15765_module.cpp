// The ISO 15765 (type 8) and ISO 15765 over CAN FD (type 10) modules: each resource index is a pin
// pair of the vehicle connector, the same ones as the CAN and CAN FD modules, and the module works
// on the bus there, which it shares with them and with the ECUs.
#include <chrono>
#include <memory>

#include "hx/wire/codes.h"
#include "iso15765_port.h"
#include "port_module.h"
#include "simulated_device.h"

namespace hx::engine {

void registerIso15765Modules(ModuleRegistry& registry) {
    const auto makePort = [](const ModuleContext& c, CanFamily family, CanBus& bus) {
        const std::chrono::milliseconds timeout(c.device.facts().iso15765TimeoutMs);
        return std::make_shared<IsoPort>(c, family, bus, timeout);
    };
    registry.add(wire::module::kIso15765, portModuleFactory(CanFamily::Can, makePort));
    registry.add(wire::module::kIso15765Fd, portModuleFactory(CanFamily::CanFd, makePort));
    registry.add(wire::module::kSingleWireIso15765, portModuleFactory(CanFamily::SingleWire, makePort));
    registry.add(wire::module::kFaultTolerantIso15765, portModuleFactory(CanFamily::FaultTolerant, makePort));
}

} // namespace hx::engine
