#include "passthru0404_registration.h"

#include "hx/platform/registry.h"
#include "hx/utility/registration_values.h"

namespace hx::tools {

namespace {
std::string textOf(const Registration& r, const char* name) {
    const auto it = r.values.find(name);
    const auto* text = it == r.values.end() ? nullptr : std::get_if<std::string>(&it->second);
    return text ? *text : std::string();
}
} // namespace

std::string registration0404AreaPath(bool wow64) {
    return wow64 ? "Software\\WOW6432Node\\PassThruSupport.04.04" : "Software\\PassThruSupport.04.04";
}

bool writeRegistration0404(const Registration& base, const std::string& library0404, std::string* error) {
    const std::string path = registration0404AreaPath(base.wow64) + "\\" + base.subkey;
    auto key = hx::platform::createLocalMachineKey(path);
    if (!key) {
        *error = "cannot create HKLM\\" + path;
        return false;
    }
    utility::RegistrationValues values;
    values.loggingDirectory = textOf(base, "LoggingDirectory");
    values.configApplication = textOf(base, "ConfigApplication");
    values.productVersion = textOf(base, "ProductVersion");
    if (const auto it = base.values.find("Logging"); it != base.values.end())
        if (const auto* logging = std::get_if<uint32_t>(&it->second))
            values.logging = *logging;
    utility::writeVersion0404Values(*key, values, library0404);

    for (const auto& [name, value] : base.overrides) {
        const bool ok = std::holds_alternative<std::string>(value)
                            ? key->writeString(name, std::get<std::string>(value))
                            : key->writeDword(name, std::get<uint32_t>(value));
        if (!ok) {
            *error = "cannot write value " + name + " of HKLM\\" + path;
            return false;
        }
    }
    for (const auto& name : base.omitted)
        key->deleteValue(name);
    return true;
}

bool removeRegistration0404(const std::string& subkey, bool wow64) {
    auto area = hx::platform::openLocalMachineKey(registration0404AreaPath(wow64), true);
    return area && area->deleteSubkeyTree(subkey);
}

} // namespace hx::tools
