/*
 * Picks the devices offered for Bluetooth use from the present devices the platform reports, and
 * splits a stored BTCommPort value back into its device name. Each present device is classed by
 * its enumerator name and setup class. Serial ports enumerated under BTHENUM and Bluetooth-class
 * devices under BTHLE each go through their own filter, which yields a name and a port or drops
 * the device. A serial port with no Bluetooth name falls back to a registry walk from the port's
 * Enum instance to its BTHPORT entry. Only devices whose name starts with kDeviceName are kept.
 */
#include "hx/utility/bluetooth_devices.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "hx/platform/registry.h"
#include "hx/utility/registration.h"

namespace hx::utility {
namespace {

constexpr std::string_view kEnumArea = "SYSTEM\\CurrentControlSet\\Enum\\";
constexpr std::string_view kBthportDevices =
    "SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Devices\\";

enum class Kind { Other, Usb, SerialOverBluetooth, BluetoothLe };

bool contains(std::string_view text, std::string_view piece) {
    return text.find(piece) != std::string_view::npos;
}

// GUIDs compare case-insensitively but must have equal length, so braces, or their absence, must
// match on both sides.
bool sameGuid(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The names are tested in order and the first hit wins, so an enumerator name containing "USB"
// counts as Usb even if it also holds a Bluetooth marker.
Kind kindOf(std::string_view enumerator) {
    if (contains(enumerator, "USB"))
        return Kind::Usb;
    if (contains(enumerator, "BTHENUM"))
        return Kind::SerialOverBluetooth;
    if (contains(enumerator, "BTHLE"))
        return Kind::BluetoothLe;
    return Kind::Other;
}

// "Standard Serial over Bluetooth link (COM7)" -> "COM7".
std::optional<std::string> portOfFriendlyName(std::string_view friendlyName) {
    // The port is the text after '(' up to the first ')' that follows it; with no such ')' there
    // is no port.
    const size_t open = friendlyName.find("(C");
    if (open == std::string_view::npos)
        return std::nullopt;
    const size_t close = friendlyName.find(')', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(friendlyName.substr(open + 1, close - open - 1));
}

// The pieces of a text between '#' and '_' separators, empty pieces dropped.
std::vector<std::string_view> splitUniqueId(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t begin = 0;
    // Using <= lets the last piece after the final separator be collected. For example, "A#B_C"
    // yields A, B, C, while "##" and an empty text yield nothing.
    while (begin <= text.size()) {
        size_t stop = text.find_first_of("#_", begin);
        if (stop == std::string_view::npos)
            stop = text.size();
        if (stop > begin)
            pieces.push_back(text.substr(begin, stop - begin));
        begin = stop + 1;
    }
    return pieces;
}

// The remote device's name of a serial port over Bluetooth: the port's device instance under Enum
// gives the Bluetooth address, the BTHPORT key of that address its name.
std::optional<std::string> registryBluetoothName(const std::string& hardwareId, const std::string& port) {
    const auto instances = platform::openLocalMachineKey(std::string(kEnumArea) + hardwareId);
    if (!instances)
        return std::nullopt;
    // Walks the instance subkeys until one has a PortName equal to the port; running out of
    // subkeys ends the search with no name.
    for (uint32_t i = 0;; ++i) {
        const auto sub = instances->subkeyName(i);
        if (!sub)
            return std::nullopt;
        const auto parameters = instances->openSubkey(*sub + "\\Device Parameters");
        if (!parameters || parameters->readString("PortName") != port)
            continue;
        const auto uniqueId = parameters->readString("Bluetooth_UniqueID");
        if (!uniqueId)
            return std::nullopt;
        // The second piece of the unique ID names the BTHPORT device key; fewer than two pieces
        // gives no name.
        const auto pieces = splitUniqueId(*uniqueId);
        if (pieces.size() < 2)
            return std::nullopt;
        const auto device =
            platform::openLocalMachineKey(std::string(kBthportDevices) + std::string(pieces[1]));
        if (!device)
            return std::nullopt;
        return device->readString("Name");
    }
}

bool namedLikeOurs(std::string_view name) {
    return name.starts_with(kDeviceName);
}

std::optional<OfferedDevice> serialOverBluetooth(const platform::PresentDevice& d) {
    if (!contains(d.hardwareId, "VID"))
        return std::nullopt;
    // The port is settled before the name because the registry fallback below finds the instance
    // by its PortName; with no port name and no "(C" in the friendly name, the device is dropped.
    std::string port = d.portName;
    if (port.empty()) {
        auto parsed = portOfFriendlyName(d.friendlyName);
        if (!parsed)
            return std::nullopt;
        port = std::move(*parsed);
    }
    // Only hardware IDs that carry both of these VID and PID markers go on.
    if (!contains(d.hardwareId, "VID&00010047") || !contains(d.hardwareId, "PID&f000"))
        return std::nullopt;
    std::string name = d.bluetoothName;
    if (name.empty())
        name = registryBluetoothName(d.hardwareId, port).value_or("");
    if (!namedLikeOurs(name))
        return std::nullopt;
    return OfferedDevice{std::move(name), std::move(port)};
}

std::optional<OfferedDevice> bluetoothLe(const platform::PresentDevice& d) {
    constexpr std::string_view kMarker = "BTHLE\\Dev_";
    const size_t at = d.hardwareId.find(kMarker);
    if (at == std::string::npos)
        return std::nullopt;
    // Without a port name, the text after the marker is used as the port; for example
    // "BTHLE\\Dev_abc" gives "abc".
    std::string port = d.portName.empty() ? d.hardwareId.substr(at + kMarker.size()) : d.portName;
    std::string name = d.bluetoothName.empty() ? d.friendlyName : d.bluetoothName;
    if (!namedLikeOurs(name))
        return std::nullopt;
    return OfferedDevice{std::move(name), std::move(port)};
}

} // namespace

std::vector<OfferedDevice> offeredDevices(const std::vector<platform::PresentDevice>& devices) {
    std::vector<OfferedDevice> offered;
    for (const auto& d : devices) {
        const Kind kind = kindOf(d.enumeratorName);
        std::optional<OfferedDevice> device;
        // Only these two class and kind pairings are examined; every other device is skipped, and
        // the result keeps the input order.
        if (sameGuid(d.classGuid, platform::kPortsClassGuid) && kind == Kind::SerialOverBluetooth)
            device = serialOverBluetooth(d);
        else if (sameGuid(d.classGuid, platform::kBluetoothClassGuid) && kind == Kind::BluetoothLe)
            device = bluetoothLe(d);
        if (device)
            offered.push_back(std::move(*device));
    }
    return offered;
}

std::string configuredDeviceName(std::string_view btCommPort) {
    // Splits at the last comma: "Name,COM7" gives "Name", "A,B,C" gives "A,B", and text with no
    // comma comes back whole.
    const size_t comma = btCommPort.rfind(',');
    return std::string(comma == std::string_view::npos ? btCommPort : btCommPort.substr(0, comma));
}

} // namespace hx::utility
