#pragma once
// The value lists of the version 04.04 and 05.00 registrations, written in their fixed order into
// a key the caller opened. "create" fills them from the settings file; hx-register, the
// developer's tool, fills them from its options and writes the same lists.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "hx/platform/registry.h"

namespace hx::utility {

// The log size limit every registration ends with (KB).
inline constexpr uint32_t kLoggingSizeMaxKB = 0x80000;
// Logging on with every kind, appending: the value used when the settings file sets a size limit.
inline constexpr uint32_t kLoggingAllAppend = 0x80000007;
// The version text buffer GetVersionStr is given.
inline constexpr int32_t kVersionBufferSize = 79;

struct RegistrationValues {
    std::string loggingDirectory;
    std::string configApplication;
    // [Logging] MaxKBSize of the settings file; written first, then replaced by kLoggingSizeMaxKB.
    std::optional<uint32_t> settingsSizeMaxKB;
    uint32_t logging = 0;
    std::string productVersion;
};

// What the settings file (HXKTAZelmo.INI in the profile folder) gives the three registrations.
struct SettingsFile {
    std::string installDirectory; // [DefaultDirectory] PresentPath
    std::string logDirectory;     // [Logging] PresentPath
    std::string maxKBSize;        // [Logging] MaxKBSize, as text

    static SettingsFile read();
    // [Logging] PresentPath, else the installation directory + "/Logs".
    std::string derivedLogDirectory() const;
    // The installation directory + "/" + the utility's file name.
    std::string configApplication() const;
    // MaxKBSize as a number when the text is not empty (digits up to the first other character).
    std::optional<uint32_t> sizeMaxKB() const;
    // The values shared by the version 04.04 and 05.00 registrations.
    RegistrationValues versionValues(std::string productVersion) const;
};

// Writes the 04.04 values in order: interface version, limits and folders, the library, one
// channel count per protocol, "BTCommPort", logging, name, version and vendor.
void writeVersion0404Values(platform::RegistryKey& key, const RegistrationValues& values,
                            const std::string& functionLibrary);
// The same for 05.00, without protocol counts and "BTCommPort".
void writeVersion0500Values(platform::RegistryKey& key, const RegistrationValues& values,
                            const std::string& functionLibrary);

// Loads the library, calls its GetVersionStr with a buffer of kVersionBufferSize bytes and
// unloads it again.
struct VersionText {
    enum class Result { Ok, NotLoaded, NoEntryPoint, TooSmall };
    Result result = Result::NotLoaded;
    std::string text;
};
VersionText readVersionText(const std::filesystem::path& library);

} // namespace hx::utility
