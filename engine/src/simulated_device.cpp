#include "simulated_device.h"

#include <algorithm>
#include <cctype>

#include "vehicle.h"

namespace hx::engine {

namespace {
constexpr std::string_view kPortPrefix = "\\\\.\\";

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
} // namespace

SimulatedDevice::SimulatedDevice(DeviceFacts facts)
    : facts_(std::move(facts)), faults_(facts_.faults), vehicle_(std::make_unique<Vehicle>(facts_)) {
    platform::MutexLock lock(stateMutex_);
    state_.dataStorage = facts_.dataStorage;
}

SimulatedDevice::~SimulatedDevice() = default;

bool SimulatedDevice::answersTo(wire::PortType type, std::string_view name) const {
    if (type != facts_.type) {
        return false;
    }
    // A USB or Bluetooth port is opened by its device path "\\.\<port>", a Bluetooth LE device by
    // its bare name; the other form names nothing, as it would for the maker's engine.
    const bool wantsPath = type != wire::PortType::BluetoothLe;
    if (name.starts_with(kPortPrefix) != wantsPath) {
        return false;
    }
    if (wantsPath) {
        name.remove_prefix(kPortPrefix.size());
    }
    return sameIgnoringCase(name, facts_.port);
}

bool SimulatedDevice::claim() {
    platform::MutexLock lock(stateMutex_);
    if (claimed_) {
        return false;
    }
    claimed_ = true;
    return true;
}

void SimulatedDevice::release() {
    platform::MutexLock lock(stateMutex_);
    claimed_ = false;
}

DeviceState SimulatedDevice::snapshot() const {
    platform::MutexLock lock(stateMutex_);
    return state_;
}

} // namespace hx::engine
