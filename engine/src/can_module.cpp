// The CAN (type 4) and CAN FD (type 6) modules: each resource index is a pin pair of the vehicle
// connector, and the module works on the bus there. CAN FD has no pins for its resource 4.
#include <memory>

#include "can_port.h"
#include "hx/wire/codes.h"
#include "port_module.h"
#include "simulated_device.h"

namespace hx::engine {

void registerCanModules(ModuleRegistry& registry) {
    const auto makePort = [](const ModuleContext& c, CanFamily family, CanBus& bus) {
        return std::make_shared<CanPort>(c, family, bus, c.device.facts().busStatisticsMs);
    };
    registry.add(wire::module::kCan, portModuleFactory(CanFamily::Can, makePort));
    registry.add(wire::module::kCanFd, portModuleFactory(CanFamily::CanFd, makePort));
    registry.add(wire::module::kSingleWireCan, portModuleFactory(CanFamily::SingleWire, makePort));
    registry.add(wire::module::kFaultTolerantCan, portModuleFactory(CanFamily::FaultTolerant, makePort));
}

} // namespace hx::engine
