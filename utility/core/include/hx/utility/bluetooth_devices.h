#pragma once
// The Bluetooth devices the selection window offers, found among the present devices, and the
// "BTCommPort" text that names the chosen one ("None" or "<device name>,<port>").
#include <string>
#include <string_view>
#include <vector>

#include "hx/platform/devices.h"

namespace hx::utility {

struct OfferedDevice {
    std::string name; // e.g. "KTA-Zelmo 0042"
    std::string port; // e.g. "COM7", "rfcomm0", or a Bluetooth LE address text
};

// Serial ports over Bluetooth (vendor 0x0047, product 0xf000) and Bluetooth LE devices whose name
// begins with "KTA-Zelmo", in enumeration order. Names the backend does not give are looked up in
// the registry (Enum and BTHPORT keys). A device whose texts lack a needed piece is skipped.
std::vector<OfferedDevice> offeredDevices(const std::vector<platform::PresentDevice>& devices);

// The device name of a "BTCommPort" text: the text before its last comma, all of it without one.
std::string configuredDeviceName(std::string_view btCommPort);

} // namespace hx::utility
