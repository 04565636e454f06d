// BlueZ's devices in the Windows device-setup view: what the Windows Bluetooth stack lists for a
// paired device is what the utility's device list expects to find.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "../common/ascii_case.h"
#include "bluez_devices.h"

namespace hx::platform::detail {

namespace {

namespace fs = std::filesystem;

bool offersSerialPort(const BluezDevice& device) {
    return std::any_of(device.uuids.begin(), device.uuids.end(),
                       [](const std::string& uuid) { return equalsIgnoringCase(uuid, kSerialPortUuid); });
}

// "AA:BB:CC:DD:EE:FF" -> "aabbccddeeff", as Windows writes addresses in hardware ids.
std::string compactAddress(const std::string& address) {
    std::string compact;
    for (const char c : address) {
        if (c != ':') {
            compact += asciiLower(c);
        }
    }
    return compact;
}

// Four hex digits after key at the front of text, lower case; consumed from text.
std::optional<std::string> takeHexField(std::string_view& text, char key) {
    if (text.size() < 5 || text[0] != key) {
        return std::nullopt;
    }
    std::string digits;
    for (size_t i = 1; i < 5; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return std::nullopt;
        }
        digits += asciiLower(text[i]);
    }
    text.remove_prefix(5);
    return digits;
}

PresentDevice bluetoothEntry(const BluezDevice& device, const std::string& name, const char* enumerator) {
    PresentDevice entry;
    entry.classGuid = kBluetoothClassGuid;
    entry.enumeratorName = enumerator;
    entry.hardwareId = std::string(enumerator) + "\\Dev_" + compactAddress(device.address);
    entry.friendlyName = name;
    entry.bluetoothName = name;
    entry.address = device.address;
    return entry;
}

PresentDevice serialPortEntry(const BluezDevice& device, const std::string& name, const std::string& port) {
    PresentDevice entry;
    entry.classGuid = kPortsClassGuid;
    entry.enumeratorName = "BTHENUM";
    // Without a device id record Windows names the local radio's maker instead; the utility
    // offers only devices with one.
    const auto id = hardwareIdFromModalias(device.modalias);
    entry.hardwareId = std::string("BTHENUM\\{") + kSerialPortUuid + "}_" + id.value_or("LOCALMFG&0000");
    entry.friendlyName = name + " (" + port + ")";
    entry.physicalDeviceObjectName = "/dev/" + port;
    entry.address = device.address;
    entry.portName = port;
    entry.bluetoothName = name;
    return entry;
}

} // namespace

std::optional<std::string> hardwareIdFromModalias(const std::string& modalias) {
    // The vendor id's source comes first: 1 for the Bluetooth SIG's list, 2 for USB's.
    std::string_view text(modalias);
    std::string source;
    if (text.starts_with("bluetooth:")) {
        source = "0001";
        text.remove_prefix(std::string_view("bluetooth:").size());
    } else if (text.starts_with("usb:")) {
        source = "0002";
        text.remove_prefix(std::string_view("usb:").size());
    } else {
        return std::nullopt;
    }
    const auto vendor = takeHexField(text, 'v');
    const auto product = vendor ? takeHexField(text, 'p') : std::nullopt;
    if (!product) {
        return std::nullopt;
    }
    return "VID&" + source + *vendor + "_PID&" + *product;
}

std::vector<RfcommBinding> listRfcommBindings(const fs::path& sysRoot) {
    std::vector<RfcommBinding> bindings;
    std::error_code error;
    for (fs::directory_iterator it(sysRoot / "class" / "tty", error), end; !error && it != end;
         it.increment(error)) {
        const std::string port = it->path().filename().string();
        if (!port.starts_with("rfcomm")) {
            continue;
        }
        std::ifstream in(it->path() / "address");
        std::string address;
        std::getline(in, address);
        if (!address.empty()) {
            bindings.push_back({port, address});
        }
    }
    std::sort(bindings.begin(), bindings.end(),
              [](const RfcommBinding& a, const RfcommBinding& b) { return a.port < b.port; });
    return bindings;
}

std::vector<PresentDevice> mapBluezDevices(const std::vector<BluezDevice>& devices,
                                           const std::vector<RfcommBinding>& ports) {
    std::vector<PresentDevice> entries;
    for (const auto& device : devices) {
        if (!device.paired) {
            continue;
        }
        // BlueZ's Alias falls back to the remote name already; Name is the last resort.
        const std::string& name = device.alias.empty() ? device.name : device.alias;
        // A random address or no class of device: a Low Energy device, never an RFCOMM peer.
        const bool lowEnergy =
            device.addressType == "random" || (!device.deviceClass && !offersSerialPort(device));
        if (lowEnergy) {
            entries.push_back(bluetoothEntry(device, name, "BTHLE"));
            continue;
        }
        if (offersSerialPort(device)) {
            for (const auto& binding : ports) {
                if (equalsIgnoringCase(binding.address, device.address)) {
                    entries.push_back(serialPortEntry(device, name, binding.port));
                }
            }
        }
        entries.push_back(bluetoothEntry(device, name, "BTHENUM"));
    }
    return entries;
}

} // namespace hx::platform::detail
