#pragma once
// The devices present on the machine, with the properties the Windows device-setup interface
// reports for each. The utility's Bluetooth list reads them; its tests give it a fake.
#include <string>
#include <vector>

namespace hx::platform {

// Class GUIDs in their registry text form.
inline constexpr const char* kPortsClassGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* kBluetoothClassGuid = "{E0CBF06C-CD8B-4647-BB8A-263B43F0F974}";

struct PresentDevice {
    std::string classGuid;
    std::string hardwareId;
    std::string friendlyName;
    std::string manufacturer;
    std::string enumeratorName; // "USB", "BTHENUM", "BTHLE", ...
    std::string physicalDeviceObjectName;
    std::string address;
    // Filled by backends that know them directly (BlueZ); empty where they are derived from the
    // friendly name's "(COMn)" and the registry, as on Windows.
    std::string portName;      // the serial port, e.g. "rfcomm0"
    std::string bluetoothName; // the remote device's own name
};

class DeviceEnumerator {
public:
    virtual ~DeviceEnumerator() = default;
    // Every present device, in enumeration order.
    virtual std::vector<PresentDevice> presentDevices() const = 0;
};

// The machine's own devices. Linux: the serial ports the kernel lists, USB ones with
// enumerator "USB" and Bluetooth RFCOMM ones with "BTHENUM", friendly name "<driver> (<port>)"
// and the port path as physical device object name; Bluetooth LE devices are not listed.
const DeviceEnumerator& systemDeviceEnumerator();

} // namespace hx::platform
