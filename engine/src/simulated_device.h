#pragma once
// One device of the scenario: its facts, its faults, and what it remembers between opens.
// A device is opened by at most one router-link session at a time.
#include <mutex>

#include "fault_plan.h"
#include "hx/engine/device_state.h"
#include "hx/engine/scenario.h"

namespace hx::engine {

class SimulatedDevice {
public:
    explicit SimulatedDevice(DeviceFacts facts);

    const DeviceFacts& facts() const { return facts_; }
    FaultPlan& faults() { return faults_; }

    // True when the open port name names this device: "\\.\<port>" for USB and Bluetooth, the bare
    // port for Bluetooth LE; case ignored.
    bool answersTo(wire::PortType type, std::string_view portName) const;
    bool claim();
    void release();

    template <typename F> auto withState(F f) {
        std::lock_guard lock(stateMutex_);
        return f(state_);
    }
    DeviceState snapshot() const;

private:
    const DeviceFacts facts_;
    FaultPlan faults_;
    mutable std::mutex stateMutex_;
    DeviceState state_;
    bool claimed_ = false; // under stateMutex_
};

} // namespace hx::engine
