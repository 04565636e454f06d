#pragma once
// One device of the scenario: its facts, its faults, and what it remembers between opens.
// A device is opened by at most one router-link session at a time.
#include <memory>

#include "fault_plan.h"
#include "hx/engine/device_state.h"
#include "hx/engine/scenario.h"
#include "hx/platform/mutex.h"

namespace hx::engine {

class Vehicle;

class SimulatedDevice {
public:
    explicit SimulatedDevice(DeviceFacts facts);
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    const DeviceFacts& facts() const { return facts_; }
    FaultPlan& faults() { return faults_; }
    // The buses and ECUs behind the device's connector.
    Vehicle& vehicle() { return *vehicle_; }

    // True when the open port name names this device: "\\.\<port>" for USB and Bluetooth, the bare
    // port for Bluetooth LE; case ignored.
    bool answersTo(wire::PortType type, std::string_view portName) const;
    bool claim();
    void release();

    template <typename F> auto withState(F f) {
        platform::MutexLock lock(stateMutex_);
        return f(state_);
    }
    DeviceState snapshot() const;

private:
    const DeviceFacts facts_;
    FaultPlan faults_;
    mutable platform::Mutex stateMutex_;
    DeviceState state_ HX_GUARDED_BY(stateMutex_);
    bool claimed_ HX_GUARDED_BY(stateMutex_) = false;
    std::unique_ptr<Vehicle> vehicle_;
};

} // namespace hx::engine
