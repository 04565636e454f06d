#pragma once
// The pass-thru registration of the device's libraries: written by "create", removed by
// "delete", and found again when the utility's main window starts.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hx/platform/registry.h"
#include "hx/utility/dialog.h"

namespace hx::utility {

inline constexpr const char* kVendorKeyName = "RI Divizezezuzi - KTA-Zelmo";
inline constexpr const char* kDeviceName = "KTA-Zelmo";
inline constexpr const char* kVendorText = "RI Divizezezuzi";
inline constexpr const char* kLegacyVendorText = "Halvern Group Technology, Inc.";
inline constexpr const char* kUtilityFile = "KTAZelmoUtility";
inline constexpr const char* kSettingsFile = "HXKTAZelmo.INI";
inline constexpr const char* kVersion0404Area = "Software\\PassThruSupport.04.04";
inline constexpr const char* kVersion0500Area = "Software\\PassThruSupport.05.00";
inline constexpr const char* kLegacyArea = "Software\\PassThruSupport";

// Where the libraries are installed (the Windows system directory): $HX_SYSTEM_DIR, else the folder
// of the running program.
std::filesystem::path systemDirectory();
// The version 04.04 library the device operations load: systemDirectory() / hxKTAZelmo32.<ext>.
std::filesystem::path passThru0404LibraryPath();

// How "create" reports what stops it ("Driver not installed properly" and the like).
using MessageReporter = std::function<void(const MessageBox&)>;

// Legacy registration, then version 04.04 and 05.00, then this system's Linux conventions.
void createRegistration(std::string_view legacyDeviceName, const MessageReporter& report);
// Removes what createRegistration wrote, and nothing of other vendors.
void deleteRegistration();

// The device key of a version area (kVersion0404Area or kVersion0500Area), opened writable, with
// the 32-bit view fallback; nullptr when absent.
std::unique_ptr<platform::RegistryKey> locateVersionKey(std::string_view area);
// The legacy device key, opened writable; nullptr when absent.
std::unique_ptr<platform::RegistryKey> locateLegacyDeviceKey();

// Handles "create" and "delete" (any case) and returns the exit code; nullopt when the arguments
// (without the program name) ask for the main window.
std::optional<int> runCommandWord(const std::vector<std::string>& args, const MessageReporter& report);

} // namespace hx::utility
