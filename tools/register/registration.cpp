#include "registration.h"

#include "hx/platform/module.h"
#include "hx/platform/registry.h"

namespace hx::tools {

namespace {
constexpr const char* kUtilityName = "KTAZelmoUtility";
constexpr const char* kApiVersion = "05.00";
constexpr uint32_t kDefaultSizeMaxKB = 1024;
constexpr uint32_t kDefaultCanBaudRate = 500000;
} // namespace

Registration defaultRegistration(const std::string& libraryPath, const std::string& loggingDirectory,
                                 uint32_t logging) {
    const auto binDir = std::filesystem::path(libraryPath).parent_path();
    std::string productVersion = hx::platform::moduleProductVersion(libraryPath);
    if (productVersion.empty())
        productVersion = hx::platform::moduleProductVersion(hx::platform::executablePath());

    Registration r;
    r.values["Vendor"] = std::string("RI Divizezezuzi");
    r.values["Name"] = std::string("KTA-Zelmo");
    r.values["ConfigApplication"] = (binDir / hx::platform::executableFileName(kUtilityName)).string();
    r.values["LoggingDirectory"] = loggingDirectory;
    r.values["LoggingSizeMaxKB"] = kDefaultSizeMaxKB;
    r.values["FunctionLibrary"] = libraryPath;
    r.values["APIVersion"] = std::string(kApiVersion);
    r.values["ProductVersion"] = productVersion;
    r.values["Logging"] = logging;
    r.values["CANDefaultBaudRate"] = kDefaultCanBaudRate;
    return r;
}

std::string registrationAreaPath(bool wow64) {
    return wow64 ? "Software\\WOW6432Node\\PassThruSupport.05.00" : "Software\\PassThruSupport.05.00";
}

bool writeRegistration(const Registration& registration, std::string* error) {
    const std::string path = registrationAreaPath(registration.wow64) + "\\" + registration.subkey;
    // A registry text ends at a zero byte: the value would be stored cut short.
    for (const auto& [name, value] : registration.values) {
        const auto* text = std::get_if<std::string>(&value);
        if (text != nullptr && text->find('\0') != std::string::npos) {
            *error = "value " + name + " holds a zero byte, which a registry text cannot";
            return false;
        }
    }
    auto key = hx::platform::createLocalMachineKey(path);
    if (!key) {
        *error = "cannot create HKLM\\" + path + " under " + hx::platform::registryRoot().string();
        return false;
    }
    for (const auto& [name, value] : registration.values) {
        const bool ok = std::holds_alternative<std::string>(value)
                            ? key->writeString(name, std::get<std::string>(value))
                            : key->writeDword(name, std::get<uint32_t>(value));
        if (!ok) {
            *error = "cannot write value " + name + " of HKLM\\" + path;
            return false;
        }
    }
    for (const auto& name : registration.omitted) {
        // Refused deletes of an absent value are fine; one that is still there is not.
        if (!key->deleteValue(name) && (key->readString(name) || key->readDword(name))) {
            *error = "cannot remove value " + name + " of HKLM\\" + path;
            return false;
        }
    }
    return true;
}

bool removeRegistration(const std::string& subkey, bool wow64) {
    auto area = hx::platform::openLocalMachineKey(registrationAreaPath(wow64), true);
    return area && area->deleteSubkeyTree(subkey);
}

} // namespace hx::tools
