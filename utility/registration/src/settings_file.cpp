// The settings file the installer leaves in the profile folder.
#include <charconv>

#include "hx/platform/module.h"
#include "hx/platform/profile.h"
#include "hx/utility/registration.h"
#include "hx/utility/registration_values.h"

namespace hx::utility {

namespace {
// Windows joins these folders with "\"; each platform uses its own separator.
constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

std::string setting(const char* section, const char* key) {
    return platform::readProfileString(section, key, kSettingsFile).value_or("");
}
} // namespace

SettingsFile SettingsFile::read() {
    SettingsFile s;
    s.installDirectory = setting("DefaultDirectory", "PresentPath");
    s.logDirectory = setting("Logging", "PresentPath");
    s.maxKBSize = setting("Logging", "MaxKBSize");
    return s;
}

std::string SettingsFile::derivedLogDirectory() const {
    if (!logDirectory.empty())
        return logDirectory;
    return installDirectory + kSeparator + "Logs";
}

std::string SettingsFile::configApplication() const {
    return installDirectory + kSeparator + platform::executableFileName(kUtilityFile);
}

std::optional<uint32_t> SettingsFile::sizeMaxKB() const {
    if (maxKBSize.empty())
        return std::nullopt;
    // Read as the C library's atoi would: leading blanks, then digits; anything else counts 0.
    const auto start = maxKBSize.find_first_not_of(" \t");
    uint32_t number = 0;
    if (start != std::string::npos) {
        const char* first = maxKBSize.data() + start;
        const auto [end, error] = std::from_chars(first, maxKBSize.data() + maxKBSize.size(), number);
        if (error != std::errc())
            number = 0;
    }
    return number;
}

RegistrationValues SettingsFile::versionValues(std::string productVersion) const {
    RegistrationValues v;
    v.loggingDirectory = derivedLogDirectory();
    v.configApplication = configApplication();
    v.settingsSizeMaxKB = sizeMaxKB();
    v.logging = maxKBSize.empty() ? 0 : kLoggingAllAppend;
    v.productVersion = std::move(productVersion);
    return v;
}

} // namespace hx::utility
