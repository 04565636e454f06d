#pragma once
// The serial ports below a sysfs tree (the real one is "/sys"; tests build their own).
#include <filesystem>
#include <vector>

#include "hx/platform/devices.h"

namespace hx::platform::detail {

std::vector<PresentDevice> listSerialPorts(const std::filesystem::path& sysRoot);

} // namespace hx::platform::detail
