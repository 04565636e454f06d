#include "port_module.h"

#include "simulated_device.h"
#include "vehicle.h"

namespace hx::engine {

CanBus* canBusOf(const ModuleContext& context, CanFamily family) {
    static constexpr PinPair kFdPins[] = {{6, 14}, {12, 13}, {1, 9}};
    const uint8_t r = context.resource;
    std::optional<PinPair> pins;
    if (family == CanFamily::Can && r >= 1 && r <= std::size(kCanPinPairs)) {
        pins = kCanPinPairs[r - 1];
    } else if (family == CanFamily::CanFd && r >= 1 && r <= std::size(kFdPins)) {
        pins = kFdPins[r - 1];
    } else if (family == CanFamily::SingleWire && r == 1) {
        return context.device.vehicle().bus(CanBusKind::SingleWire, kSingleWirePin);
    } else if (family == CanFamily::FaultTolerant && r >= 1 && r <= std::size(kFaultTolerantPinPairs)) {
        return context.device.vehicle().bus(CanBusKind::FaultTolerant, kFaultTolerantPinPairs[r - 1]);
    }
    return pins ? context.device.vehicle().bus(*pins) : nullptr;
}

} // namespace hx::engine
