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
// enumerator "USB", friendly name "<driver> (<port>)" and the port path as physical device object
// name; and the paired Bluetooth devices BlueZ reports on the system bus (HX_BLUEZ_BUS_ADDRESS
// names another bus): a classic device's bound RFCOMM port in the Ports class with enumerator
// "BTHENUM", its hardware id "BTHENUM\{<serial port service>}_VID&0001vvvv_PID&pppp" and
// friendly name "<name> (<port>)"; every device in the Bluetooth class with enumerator "BTHENUM"
// (classic) or "BTHLE" (Low Energy) and hardware id "<enumerator>\Dev_<address>". Nothing of
// Bluetooth when BlueZ does not run.
const DeviceEnumerator& systemDeviceEnumerator();

} // namespace hx::platform
