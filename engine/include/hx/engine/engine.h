#pragma once
// The router engine stand-in: a simulated device world behind the router link and the VNI links.
// The shared library VNI_Relay_Core runs one of these while it is loaded; tests run it in-process.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "hx/engine/device_state.h"
#include "hx/engine/scenario.h"

namespace hx::engine {

class Engine {
public:
    explicit Engine(Scenario scenario);
    ~Engine(); // stops
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Listens on 127.0.0.1:routerPort (0: a free port) and serves; false when the port cannot be
    // had or the engine was started before.
    bool start(uint16_t routerPort);
    uint16_t routerPort() const;
    // Closes every connection and joins every thread; idempotent.
    void stop();

    // What the device with this port name remembers (nullopt: no such device).
    std::optional<DeviceState> deviceState(std::string_view port) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace hx::engine
