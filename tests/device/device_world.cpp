/*
 * Gives each test its own folder tree under the temp directory and points the library at it
 * through process environment variables, then builds the device with a debug log kept in that
 * tree. The constructor writes the port file for a newly found loopback port and, if given, the
 * scenario file before creating the device. The destructor closes the device before closing the
 * log it writes to, and removes the tree only when the test has not failed, so a failing test
 * leaves its log behind.
 */
#include "device_world.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "hx/platform/socket.h"
#include "hx/platform/system.h"
#include "hx/wire/bytes.h"

namespace hx::test {

namespace {

// The process id keeps parallel test processes apart and the counter keeps worlds within one
// process apart.
std::filesystem::path uniqueRoot() {
    // Short: the runtime folder holds a local socket, and socket paths are limited to about 100 bytes.
    static std::atomic<int> counter{0};
    return std::filesystem::temp_directory_path() /
           ("hxd-" + std::to_string(platform::processId()) + "-" + std::to_string(counter++));
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

} // namespace

// Listening on port 0 lets the system pick a port; the listener closes on return, so nothing holds
// the port afterwards. Returns 0 if listening fails.
uint16_t DeviceWorld::freePort() {
    auto listener = platform::listenLoopback(0);
    return listener ? listener->port() : 0;
}

passthru::DeviceOpenRecord DeviceWorld::openRecord(const std::string& configuredPort) {
    passthru::DeviceOpenRecord record;
    wire::copyText(record.apiVersion, sizeof record.apiVersion, "05.00");
    wire::copyText(record.dllVersion, sizeof record.dllVersion, "5.0.0 test");
    wire::copyText(record.configuredPort, sizeof record.configuredPort, configuredPort);
    wire::copyText(record.deviceName, sizeof record.deviceName, "KTA-Zelmo");
    return record;
}

// setenv overwrites, so while two worlds exist the most recently constructed one is the one the
// library sees.
DeviceWorld::DeviceWorld(const std::string& scenario) : root_(uniqueRoot()) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "profile");
    std::filesystem::create_directories(root_ / "run");
    routerPort_ = freePort();
    rewritePortFile(routerPort_);
    ::setenv("HX_PROFILE_DIR", (root_ / "profile").c_str(), 1);
    ::setenv("HX_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    // Servers of finished tests end soon after their last client.
    ::setenv("HX_ROUTERSERVER_IDLE_MS", "300", 1);
    if (scenario.empty()) {
        ::unsetenv("HX_ENGINE_SCENARIO");
    } else {
        writeFile(root_ / "scenario.txt", scenario);
        ::setenv("HX_ENGINE_SCENARIO", (root_ / "scenario.txt").c_str(), 1);
    }
    log_.open(root_ / "debug.log", 0xF, root_ / "debug.log", 0);
    device_ = std::make_unique<passthru::CDeviceZelmo>(&log_);
}

// The device is closed and destroyed before the log because it holds a pointer to log_.
DeviceWorld::~DeviceWorld() {
    device_->vCloseDevice();
    device_.reset();
    log_.close();
    std::error_code ignored;
    if (!::testing::Test::HasFailure())
        std::filesystem::remove_all(root_, ignored);
}

void DeviceWorld::rewritePortFile(uint16_t port) {
    writeFile(root_ / "profile" / "VNI_Relay_Core32.ini", "[TCP]\nPort = " + std::to_string(port) + "\n");
}

std::string DeviceWorld::logText() const {
    std::ifstream in(root_ / "debug.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace hx::test
