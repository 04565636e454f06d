#pragma once
// The registration of the legacy (version 03.05) interface under HKLM\Software\PassThruSupport:
// Vendor<n>\Devices\Device<n>.
#include <filesystem>
#include <string_view>

#include "hx/utility/registration_values.h"

namespace hx::utility::detail {

// Writes (or rewrites) the device key named `deviceName` below the legacy vendor key.
void writeLegacyRegistration(std::string_view deviceName, const SettingsFile& settings,
                             const std::filesystem::path& systemDir);
// Removes this device's keys below the vendor keys of both vendor texts, and each shared key
// above them that is left empty.
void removeLegacyRegistration();

} // namespace hx::utility::detail
