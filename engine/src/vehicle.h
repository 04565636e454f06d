#pragma once
// The vehicle behind one simulated device: a CAN bus on each CAN pin pair of the connector, the
// ECUs on them and the traffic sources that load them. It lives as long as the device, so the
// bus and its ECUs outlast the device's opens and closes.
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "byte_bus.h"
#include "can_bus.h"
#include "hx/engine/scenario.h"

namespace hx::engine {

using PinPair = std::pair<uint8_t, uint8_t>;

// The pin pairs of the CAN buses, the order of the CAN module's resources 1..5.
inline constexpr PinPair kCanPinPairs[] = {{6, 14}, {3, 11}, {12, 13}, {2, 10}, {1, 9}};

class Vehicle {
public:
    explicit Vehicle(const DeviceFacts& facts);
    ~Vehicle();
    Vehicle(const Vehicle&) = delete;
    Vehicle& operator=(const Vehicle&) = delete;

    // The bus on these pins (either order), nullptr when there is none.
    CanBus* bus(PinPair pins);
    // The byte bus of that kind on that pin (0: the kind's usual pin), created on first use with
    // the timing the scenario gives it; it lives as long as the vehicle.
    ByteBus& byteBus(ByteBusKind kind, uint8_t pin);

private:
    std::map<PinPair, std::unique_ptr<CanBus>> buses_;
    std::vector<std::unique_ptr<BusNode>> ecus_;
    std::vector<ByteLineSetup> lines_;
    platform::Mutex byteMutex_;
    std::map<std::pair<ByteBusKind, uint8_t>, std::unique_ptr<ByteBus>> byteBuses_ HX_GUARDED_BY(byteMutex_);
    std::vector<std::unique_ptr<ByteNode>> byteEcus_; // declared after their buses: they go first
};

} // namespace hx::engine
