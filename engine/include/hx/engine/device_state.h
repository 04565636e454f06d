#pragma once
// What the system manager and the analog module of a simulated device remember between opens.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace hx::engine {

struct DeviceState {
    std::string errorLogTime;             // last text of control code 14
    std::string dataStorage;              // text of control code 19
    std::optional<uint8_t> elmMode;       // control code 23
    std::optional<uint8_t> bluetoothPing; // control code 24
    std::optional<uint8_t> bluetoothDiscovery;
    std::optional<uint8_t> sessionBluetoothDiscovery;
    std::optional<uint8_t> avlSetting;
    unsigned resets = 0;
    unsigned opens = 0;                        // successful open requests
    std::map<uint8_t, uint32_t> pinMillivolts; // last value set per pin
};

} // namespace hx::engine
