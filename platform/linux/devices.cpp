// Serial ports as the kernel lists them under /sys/class/tty, and the paired Bluetooth devices
// BlueZ knows.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "../common/ascii_case.h"
#include "bluez_devices.h"
#include "hx/platform/system.h"
#include "sysfs_devices.h"

namespace hx::platform {

namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The nearest USB device above the port: its vendor and product ids form the hardware id.
std::string usbHardwareId(const fs::path& deviceDir, std::string* manufacturer) {
    std::error_code error;
    for (fs::path dir = fs::canonical(deviceDir, error); !error && dir.has_relative_path();
         dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", error) && fs::exists(dir / "idProduct", error)) {
            *manufacturer = firstLine(dir / "manufacturer");
            // Upper-case hex, as Windows writes hardware ids.
            return "USB\\VID_" + detail::asciiUpper(firstLine(dir / "idVendor")) + "&PID_" +
                   detail::asciiUpper(firstLine(dir / "idProduct"));
        }
    }
    return {};
}

std::optional<PresentDevice> describePort(const fs::path& classDir, const std::string& name) {
    const fs::path entry = classDir / name;
    std::error_code error;
    const bool bluetooth = name.rfind("rfcomm", 0) == 0;
    // Virtual terminals and the like have no device behind them.
    if (!bluetooth && !fs::exists(entry / "device", error)) {
        return std::nullopt;
    }
    PresentDevice device;
    device.classGuid = kPortsClassGuid;
    device.physicalDeviceObjectName = "/dev/" + name;
    std::string driver = "Serial port";
    if (bluetooth) {
        device.enumeratorName = "BTHENUM";
        driver = "Standard Serial over Bluetooth link";
    } else {
        device.hardwareId = usbHardwareId(entry / "device", &device.manufacturer);
        // Built-in serial ports are of no interest to anyone here.
        if (device.hardwareId.empty()) {
            return std::nullopt;
        }
        device.enumeratorName = "USB";
        if (auto link = fs::read_symlink(entry / "device" / "driver", error); !error) {
            driver = link.filename().string();
        }
    }
    device.friendlyName = driver + " (" + name + ")";
    return device;
}

// BlueZ answers a local call in milliseconds; this only bounds a bus that hangs.
constexpr Millis kBluezTimeout{2000};

class SystemDeviceEnumerator final : public DeviceEnumerator {
public:
    std::vector<PresentDevice> presentDevices() const override {
        auto bus = environmentValue("HX_BLUEZ_BUS_ADDRESS");
        return detail::listPresentDevices("/sys", bus && !bus->empty() ? *bus : detail::systemBusAddress(),
                                          kBluezTimeout);
    }
};

} // namespace

namespace detail {

std::vector<PresentDevice> listSerialPorts(const fs::path& sysRoot) {
    const fs::path classDir = sysRoot / "class" / "tty";
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(classDir, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    // Directory order is arbitrary; sorted, the list reads the same on every call.
    std::sort(names.begin(), names.end());
    std::vector<PresentDevice> devices;
    for (const auto& name : names) {
        if (auto device = describePort(classDir, name)) {
            devices.push_back(std::move(*device));
        }
    }
    return devices;
}

std::vector<PresentDevice> listPresentDevices(const fs::path& sysRoot, const std::string& busAddress,
                                              Millis timeout) {
    std::vector<PresentDevice> devices = listSerialPorts(sysRoot);
    std::vector<PresentDevice> bluetooth =
        mapBluezDevices(readBluezDevices(busAddress, timeout), listRfcommBindings(sysRoot));
    std::set<std::string> described;
    for (const auto& device : bluetooth) {
        if (!device.portName.empty()) {
            described.insert(device.physicalDeviceObjectName);
        }
    }
    std::erase_if(devices, [&](const PresentDevice& port) {
        return port.enumeratorName == "BTHENUM" && described.count(port.physicalDeviceObjectName) != 0;
    });
    devices.insert(devices.end(), std::make_move_iterator(bluetooth.begin()),
                   std::make_move_iterator(bluetooth.end()));
    return devices;
}

} // namespace detail

const DeviceEnumerator& systemDeviceEnumerator() {
    static const SystemDeviceEnumerator enumerator;
    return enumerator;
}

} // namespace hx::platform
