#pragma once
// Paired Bluetooth devices as BlueZ reports them over D-Bus, shown the way the Windows device-setup
// interface lists them: a Ports-class entry per serial port bound to a classic device, a
// Bluetooth-class entry per device.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hx/platform/devices.h"
#include "hx/platform/sync.h"

namespace hx::platform::detail {

// The serial port profile: the one service whose RFCOMM ports the utility talks to.
inline constexpr const char* kSerialPortUuid = "00001101-0000-1000-8000-00805f9b34fb";

// What we read of one org.bluez.Device1 object; only objects with every property we read
// well-typed and an Address are kept.
struct BluezDevice {
    std::string objectPath;
    std::string address; // "AA:BB:CC:DD:EE:FF"
    std::string addressType;
    std::string alias;
    std::string name;
    std::string modalias; // "bluetooth:v0047pF000d0001"
    std::vector<std::string> uuids;
    std::optional<uint32_t> deviceClass; // classic (BR/EDR) devices only
    bool paired = false;
};

// An RFCOMM serial port and the remote address it is bound to.
struct RfcommBinding {
    std::string port;    // "rfcomm0"
    std::string address; // as the kernel writes it, "aa:bb:cc:dd:ee:ff"
};

// The devices BlueZ manages on the bus at busAddress (a D-Bus address such as
// "unix:path=/run/dbus/system_bus_socket"). Empty when there is no bus, BlueZ does not run, or it
// does not answer within timeout.
std::vector<BluezDevice> readBluezDevices(const std::string& busAddress, Millis timeout);

// The RFCOMM ports the kernel lists below sysRoot/class/tty, sorted by port name.
std::vector<RfcommBinding> listRfcommBindings(const std::filesystem::path& sysRoot);

// "VID&0001vvvv_PID&pppp" from a Modalias (hex lower case), or nullopt when it is malformed.
std::optional<std::string> hardwareIdFromModalias(const std::string& modalias);

// The paired devices, mapped onto the entries Windows shows for them.
std::vector<PresentDevice> mapBluezDevices(const std::vector<BluezDevice>& devices,
                                           const std::vector<RfcommBinding>& ports);

// The machine's serial ports below sysRoot and the paired devices of the bus at busAddress; an
// RFCOMM port BlueZ describes is listed once, in BlueZ's terms.
std::vector<PresentDevice> listPresentDevices(const std::filesystem::path& sysRoot,
                                              const std::string& busAddress, Millis timeout);

// The system bus's address: DBUS_SYSTEM_BUS_ADDRESS, else the well-known socket.
std::string systemBusAddress();

} // namespace hx::platform::detail
