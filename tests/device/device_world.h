#pragma once
// One private world per test: its own profile folder (with the engine's port file on a free port),
// runtime folder (so its own router server and engine mutex), scenario file and debug log.
#include <filesystem>
#include <memory>
#include <string>

#include "hx/passthru/debug_log.h"
#include "hx/passthru/device/device_zelmo.h"

namespace hx::test {

class DeviceWorld {
public:
    // scenario: the engine's scenario text; empty text means the engine's built-in default.
    explicit DeviceWorld(const std::string& scenario);
    ~DeviceWorld();

    passthru::CDeviceZelmo& device() { return *device_; }
    const std::filesystem::path& root() const { return root_; }
    uint16_t routerPort() const { return routerPort_; }
    // Points the library's port file somewhere else (the engine keeps the port it started with).
    void rewritePortFile(uint16_t port);
    // Everything the debug log holds so far.
    std::string logText() const;

    // A loopback port nothing listens on right now.
    static uint16_t freePort();
    // An open record naming a configured port.
    static passthru::DeviceOpenRecord openRecord(const std::string& configuredPort = "");

private:
    std::filesystem::path root_;
    uint16_t routerPort_ = 0;
    passthru::DebugLog log_;
    std::unique_ptr<passthru::CDeviceZelmo> device_;
};

} // namespace hx::test
